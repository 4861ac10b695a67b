#pragma once
// The canonical TOML form of a validated spec document: envelope keys, then
// `metadata`, then `spec`; members in a fixed order per kind and record;
// small tables inline, larger ones as sections; source comments carried over.

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/types.hpp"
#include "documents/canonical_value.hpp"
#include "documents/comments.hpp"

namespace mendrel::documents {

std::string write_canonical_document(const json::Json& document, ObjectKind kind, const DocumentComments& comments);

// The layout decisions, exposed for their own tests.
bool is_special_form(const json::Json& object);
bool table_is_inline(std::string_view key, const json::Json& object, bool free_form);
bool param_fits_inline(const json::Json& definition);

// The member order of a kind's `spec` table.
const KeyOrder& document_key_order(ObjectKind kind);

}  // namespace mendrel::documents
