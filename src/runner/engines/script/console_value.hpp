#pragma once
// Script values as one-line texts: DevTools remote objects and their
// previews (console arguments, evaluation results), console levels, and the
// list of a session's open pages. Pure functions over JSON; a member of the
// wrong JSON type counts as missing and nothing fails.

#include <string>

#include "core/json.hpp"

namespace mendrel::runner {

// A remote object: its value (texts unquoted), else its preview, else its
// description or type word.
std::string render_remote_object(const json::Json& object);

// An object preview: "{a: 1}", "Point {x: 1}", "[1, 2]", "Map(1) {"a" => 1}".
std::string render_preview(const json::Json& preview);

// A map or set entry: "key => value", or the value alone.
std::string render_preview_entry(const json::Json& entry);

// A property's value inside a preview.
std::string render_property_value(const json::Json& property);

// A console call type or log entry level as "log", "info", "warning",
// "error" or "debug".
std::string console_level(const std::string& kind);

// One line "{mark} page {index} {title} {url}" per page, the current page
// marked with "*".
std::string render_pages_list(const json::Json& input);

}  // namespace mendrel::runner
