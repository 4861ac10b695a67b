#pragma once
// Lookups of members in a JSON value that never throw.
//
// A value that is not an object has no members; a lookup gives nothing when
// the member is missing or of another type than the one asked for (a null
// member counts as one of another type, except for `member` itself).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace mendrel::json {

// The member, whatever its type (null included).
const Json* member(const Json& value, std::string_view name);
// The member's text when it is a string.
const std::string* string_member(const Json& value, std::string_view name);
// The member's text when it is a string, else empty.
std::string text_member(const Json& value, std::string_view name);
// The member's value when it is a number of any kind.
std::optional<double> number_member(const Json& value, std::string_view name);
// The member's value when it is an integer that fits 64 signed bits.
std::optional<int64_t> int64_member(const Json& value, std::string_view name);
// The member's value when it is an integer that is not negative.
std::optional<uint64_t> uint64_member(const Json& value, std::string_view name);
// Whether the member is the boolean true.
bool true_member(const Json& value, std::string_view name);

// The value at a JSON pointer ("/result/value", "/nodes/0"): objects are
// entered by key (with "~1" for "/" and "~0" for "~"), arrays by an index
// written without leading zeros. Nothing when a step is missing.
const Json* member_at(const Json& value, std::string_view pointer);
// A copy of the value at a JSON pointer; null when there is none.
Json value_at(const Json& value, std::string_view pointer);
// The text at a JSON pointer when it is a string.
const std::string* string_at(const Json& value, std::string_view pointer);
// The text at a JSON pointer when it is a string, else empty.
std::string text_at(const Json& value, std::string_view pointer);

// The same rules for a value already found (nothing for no value).
const std::string* string_of(const Json* value);
std::optional<double> number_of(const Json* value);
std::optional<int64_t> int64_of(const Json* value);
std::optional<uint64_t> uint64_of(const Json* value);
// An unsigned integer below 65536 (an HTTP status, a port).
std::optional<uint16_t> uint16_of(const Json* value);

}  // namespace mendrel::json
