#include "core/value_node.hpp"

namespace mendrel::json {

std::optional<Json> ValueNode::to_json() const {
    switch (shape()) {
        case Shape::Scalar: return scalar();
        case Shape::Seq: {
            Json out = Json::array();
            bool whole = true;
            each_element([&](const ValueNode& e) {
                if (!whole) return;
                auto v = e.to_json();
                if (v) out.push_back(std::move(*v));
                else whole = false;
            });
            if (!whole) return std::nullopt;
            return out;
        }
        case Shape::Map: {
            Json out = Json::object();
            bool whole = true;
            each_member([&](std::string_view key, const ValueNode& m) {
                if (!whole) return;
                auto v = m.to_json();
                if (v) out[std::string(key)] = std::move(*v);
                else whole = false;
            });
            if (!whole) return std::nullopt;
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace mendrel::json
