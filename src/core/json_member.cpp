/*
 * Reads typed values out of a JSON tree without throwing on a missing or mistyped one. A lookup
 * runs in two stages: `member` or `member_at` finds a node, or gives nullptr, and the `*_of`
 * functions check its type, taking that nullptr as "no value". Returned pointers refer into the
 * caller's tree, so they hold only while that tree lives and the node is not changed or removed.
 */
#include "core/json_member.hpp"

#include <limits>

namespace mendrel::json {

namespace {

// One step of a JSON pointer on an array: "0", or digits not starting with
// "0"; nothing for anything else or an index past the end.
const Json* array_step(const Json& array, std::string_view token) {
    if (token.empty() || (token.size() > 1 && token.front() == '0')) return nullptr;
    size_t index = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return nullptr;
        size_t digit = static_cast<size_t>(c - '0');
        // Checked before multiplying, since a wrapped index could land on an existing element. For
        // "12" the index goes 0, 1, 12.
        if (index > (std::numeric_limits<size_t>::max() - digit) / 10) return nullptr;
        index = index * 10 + digit;
    }
    return index < array.size() ? &array[index] : nullptr;
}

// Decodes in one pass, so a decoded "~" is not read again: "~01" becomes "~1", not "/". A "~"
// without 0 or 1 after it stays as it is.
std::string unescape_token(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    for (size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
            out += token[i + 1] == '0' ? '~' : '/';
            ++i;
        } else {
            out += token[i];
        }
    }
    return out;
}

}  // namespace

const Json* member(const Json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& value, std::string_view name) { return string_of(member(value, name)); }

std::string text_member(const Json& value, std::string_view name) {
    const std::string* text = string_member(value, name);
    return text ? *text : std::string();
}

std::optional<double> number_member(const Json& value, std::string_view name) { return number_of(member(value, name)); }

std::optional<int64_t> int64_member(const Json& value, std::string_view name) { return int64_of(member(value, name)); }

std::optional<uint64_t> uint64_member(const Json& value, std::string_view name) {
    return uint64_of(member(value, name));
}

bool true_member(const Json& value, std::string_view name) {
    const Json* m = member(value, name);
    return m && m->is_boolean() && m->get<bool>();
}

// An empty pointer gives `value` itself; a non-empty one must start with "/".
const Json* member_at(const Json& value, std::string_view pointer) {
    const Json* current = &value;
    while (!pointer.empty()) {
        if (pointer.front() != '/') return nullptr;
        pointer.remove_prefix(1);
        const size_t slash = pointer.find('/');
        const std::string_view token = pointer.substr(0, slash);
        // The rest keeps its slash for the check at the top of the loop: "/nodes/0" gives token
        // "nodes" and rest "/0", then token "0" and an empty rest, which ends the loop.
        pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
        if (current->is_object()) {
            auto it = token.find('~') == std::string_view::npos ? current->find(token)
                                                                 : current->find(unescape_token(token));
            if (it == current->end()) return nullptr;
            current = &*it;
        } else if (current->is_array()) {
            current = array_step(*current, token);
            if (!current) return nullptr;
        } else {
            return nullptr;
        }
    }
    return current;
}

// A null found in the tree and a missing value look the same here; `member_at` tells them apart.
Json value_at(const Json& value, std::string_view pointer) {
    const Json* found = member_at(value, pointer);
    return found ? *found : Json(nullptr);
}

const std::string* string_at(const Json& value, std::string_view pointer) {
    return string_of(member_at(value, pointer));
}

std::string text_at(const Json& value, std::string_view pointer) {
    const std::string* text = string_at(value, pointer);
    return text ? *text : std::string();
}

const std::string* string_of(const Json* value) {
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<double> number_of(const Json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    // Integers beyond 2^53 may be rounded by the conversion to double.
    return value->get<double>();
}

std::optional<int64_t> int64_of(const Json* value) {
    if (!value) return std::nullopt;
    // Unsigned comes first because `is_number_integer` is true for it too, and a value such as
    // 9223372036854775808 would turn negative in the later conversion. Floats give nothing, even
    // 1.0.
    if (value->is_number_unsigned()) {
        const auto u = value->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<int64_t>();
    return std::nullopt;
}

std::optional<uint64_t> uint64_of(const Json* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    // Stops -1 from turning into 18446744073709551615; a signed node holding zero or more is
    // accepted.
    if (!value->is_number_unsigned() && value->get<int64_t>() < 0) return std::nullopt;
    return value->get<uint64_t>();
}

std::optional<uint16_t> uint16_of(const Json* value) {
    if (auto n = uint64_of(value); n && *n < 65536) return static_cast<uint16_t>(*n);
    return std::nullopt;
}

}  // namespace mendrel::json
