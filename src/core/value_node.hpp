#pragma once
// A value of a tree other than the JSON tree (a TOML document), as the record
// rules (core/record.hpp) read it: members come in the tree's own order, and
// a failure is placed where the value, or the key that names it, stands.

#include <functional>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace mendrel::json {

class ValueNode {
public:
    enum class Shape { Scalar, Seq, Map };

    virtual ~ValueNode() = default;

    virtual Shape shape() const = 0;
    // A scalar as JSON; none when JSON has no such value (a TOML datetime).
    virtual std::optional<Json> scalar() const = 0;
    // How "invalid type" and "invalid value" messages name the value.
    virtual Unexpected unexpected() const = 0;
    // Elements of a sequence, members of a map, in the tree's order.
    virtual void each_element(const std::function<void(const ValueNode&)>& fn) const = 0;
    virtual void each_member(const std::function<void(std::string_view key, const ValueNode&)>& fn) const = 0;
    // `error` with the position of the value, or of the key naming it (the
    // value's own position when nothing names it).
    virtual ReadError at_value(const ReadError& error) const = 0;
    virtual ReadError at_key(const ReadError& error) const = 0;

    // The whole value as JSON; none when some part of it has no JSON form.
    std::optional<Json> to_json() const;
};

// Runs `fn` reading `node`; a failure that has no position yet is placed at
// the node.
template <class Fn>
auto placed_at(const ValueNode& node, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (ReadError& e) {
        if (e.has_position()) throw;
        throw node.at_value(e);
    }
}

}  // namespace mendrel::json
