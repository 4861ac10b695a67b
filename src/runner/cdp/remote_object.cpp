#include "runner/cdp/remote_object.hpp"

namespace mendrel::runner {

std::optional<std::string> remote_object_description(const json::Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("description");
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace mendrel::runner
