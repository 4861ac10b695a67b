#pragma once
// Reading small TOML settings files (agent.toml, the secrets file of a local
// run) with toml11, keeping the document's key order. Every failure is one
// mendrel::Error whose text is the reader's bare message and " at line L
// column C": never an excerpt of the file, which may hold secrets.

#include <string>
#include <string_view>

#include <toml.hpp>
#include <tsl/ordered_map.h>

#include "core/error.hpp"

namespace mendrel::agent::toml_read {

using Value = toml::basic_value<toml::discard_comments, tsl::ordered_map, std::vector>;
using Table = Value::table_type;
using Array = Value::array_type;

// Parses a whole document; syntax errors and duplicate keys throw.
Value parse(std::string_view text);

// `message` placed at `v`'s position.
Error error_at(const Value& v, std::string_view message);
// `message` placed at key `key` of the table that holds `v` (the key is
// searched on the value's line; the value's position otherwise).
Error error_at_key(const Value& v, std::string_view key, std::string_view message);

// How a value is described in "invalid type" messages: string "x",
// integer `1`, floating point `1.5`, boolean `true`, sequence, map.
std::string describe(const Value& v);

}  // namespace mendrel::agent::toml_read
