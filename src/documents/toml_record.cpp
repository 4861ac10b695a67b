/*
 * Shows a parsed TOML tree through the json::ValueNode interface, so that rules written for JSON
 * nodes can read it. read_root parses the text, throws a json::ReadError with line and column when
 * that fails, and otherwise passes a Node over the root table to the callback. Nodes borrow their
 * Value and the text, and child nodes are temporaries of the visit, so a node must not be kept
 * once its callback has returned.
 */
#include "documents/toml_record.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "documents/toml.hpp"

namespace mendrel::documents::toml {

namespace {

// A failure placed at a byte offset of the text.
json::ReadError placed(std::string_view text, std::string message, size_t offset) {
    std::string_view head = text.substr(0, std::min(offset, text.size()));
    size_t nl = head.rfind('\n');
    size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
    size_t line = 1 + static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
    std::string_view before = head.substr(line_start);
    size_t column = (utf8::valid(before) ? utf8::count_chars(before) : before.size()) + 1;
    return json::ReadError(std::move(message), line, column);
}

class Node : public json::ValueNode {
public:
    // `named`: a table's member, whose key has a place of its own.
    Node(const Value& value, std::string_view text, bool named) : value_(value), text_(text), named_(named) {}

    Shape shape() const override {
        switch (value_.kind) {
            case Value::Kind::Array: return Shape::Seq;
            case Value::Kind::Table: return Shape::Map;
            default: return Shape::Scalar;
        }
    }

    // A datetime is a scalar by shape but has no JSON value, so it yields none here and unexpected
    // names it.
    std::optional<json::Json> scalar() const override {
        switch (value_.kind) {
            case Value::Kind::String: return json::Json(value_.text);
            case Value::Kind::Integer:
                // Non-negative integers go out as unsigned and negative ones as signed; unexpected
                // makes the same split.
                if (value_.integer >= 0) return json::Json(static_cast<uint64_t>(value_.integer));
                return json::Json(value_.integer);
            case Value::Kind::Float: return json::Json(value_.number);
            case Value::Kind::Boolean: return json::Json(value_.boolean);
            default: return std::nullopt;
        }
    }

    json::Unexpected unexpected() const override {
        using json::Unexpected;
        switch (value_.kind) {
            case Value::Kind::String: return Unexpected::str(value_.text);
            case Value::Kind::Integer:
                if (value_.integer >= 0) return Unexpected::unsigned_(static_cast<uint64_t>(value_.integer));
                return Unexpected::signed_(value_.integer);
            case Value::Kind::Float: return Unexpected::float_(value_.number);
            case Value::Kind::Boolean: return Unexpected::boolean(value_.boolean);
            case Value::Kind::Datetime: return Unexpected::other("datetime");
            case Value::Kind::Array: return Unexpected::seq();
            case Value::Kind::Table: return Unexpected::map();
        }
        return Unexpected::null();
    }

    void each_element(const std::function<void(const json::ValueNode&)>& fn) const override {
        for (const auto& e : value_.array) fn(Node(e, text_, false));
    }

    void each_member(const std::function<void(std::string_view, const json::ValueNode&)>& fn) const override {
        // The map runs in byte order of its keys, so members are sorted by key_offset; pointers
        // spare a copy of each subtree.
        std::vector<const std::pair<const std::string, Value>*> members;
        members.reserve(value_.table.size());
        for (const auto& m : value_.table) members.push_back(&m);
        std::sort(members.begin(), members.end(),
                  [](const auto* a, const auto* b) { return a->second.key_offset < b->second.key_offset; });
        for (const auto* m : members) fn(m->first, Node(m->second, text_, true));
    }

    json::ReadError at_value(const json::ReadError& error) const override {
        return placed(text_, error.message(), value_.offset);
    }
    json::ReadError at_key(const json::ReadError& error) const override {
        // The root and array elements have no key of their own, so their errors fall back to the
        // value's place.
        return placed(text_, error.message(), named_ ? value_.key_offset : value_.offset);
    }

private:
    const Value& value_;
    std::string_view text_;
    bool named_;
};

}  // namespace

void read_root(std::string_view text, const std::function<void(const json::ValueNode&)>& read) {
    // The parse skips one byte order mark; its offsets count from after it.
    ParseResult parsed = parse(text);
    // Must come before placed and Node, which apply offsets counted from after the mark.
    text = without_bom(text);
    if (parsed.error) throw placed(text, parsed.error->message, parsed.error->offset);
    if (parsed.too_deep)
        throw placed(text, fmt::format("nesting deeper than {}", kMaxParseDepth), parsed.too_deep_offset);
    read(Node(parsed.root, text, false));
}

}  // namespace mendrel::documents::toml
