#pragma once
// The documents a step's evidence is made of.

#include <string>

#include "core/json.hpp"

namespace mendrel::runner {

// The snapshot document: the surface's page object (url, title, the page
// list) with the accessibility tree as its member "tree", replacing any
// member of that name.
json::Json snapshot_document(json::Json pages, json::Json tree);

// The text of "snapshot.json": two spaces of indentation per level, every
// member and element on a line of its own, members in ascending byte order
// of their keys, "{}" and "[]" for empty ones, non-ASCII characters as they
// are, and no newline after the closing brace.
std::string snapshot_json_text(const json::Json& document);

}  // namespace mendrel::runner
