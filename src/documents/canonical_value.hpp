#pragma once
// One-line TOML texts of keys and values in the canonical form of spec
// documents.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace mendrel::documents {

using KeyOrder = std::vector<std::string_view>;

// Bare when made only of ASCII letters, digits, '-' and '_'; else quoted.
std::string canonical_key_text(std::string_view key);
// A TOML basic string: '"' and '\\' escaped, the short escapes, \uXXXX for
// any other control character (C0, U+007F and C1); the one writer of TOML
// strings, for canonical documents and agent.toml alike.
std::string basic_string_text(std::string_view text);
// A multi-line literal string when that form can hold the text, else a basic string.
std::string canonical_string_text(std::string_view text);
std::string canonical_float_text(double value);
std::string canonical_value_text(const json::Json& value);
// The listed names that are members, in list order, then the others in byte order.
std::vector<std::string> ordered_keys(const json::Json& object, const KeyOrder& order);
std::string inline_table_text(const json::Json& object, const KeyOrder& order);

}  // namespace mendrel::documents
