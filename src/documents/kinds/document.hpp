#pragma once
// A whole spec document: the envelope (`apiVersion`, `kind`, `metadata`,
// `spec`) read into its kind, its metadata and the body of that kind, and
// written back to a value table.

#include <string>
#include <variant>

#include "core/json.hpp"
#include "core/types.hpp"
#include "documents/kinds/body.hpp"
#include "documents/kinds/raw_documents.hpp"

namespace mendrel::documents::kinds {

// The body of a document: a typed record, the settings record a Settings
// document's name selects, or a layer, route or template.
using DocumentBody = std::variant<TypedBody, SettingsBody, Layer, Route, Template>;

struct Document {
    ObjectKind kind = ObjectKind::Test;
    Metadata metadata;
    DocumentBody body;
    friend bool operator==(const Document&, const Document&) = default;
};

// Reads a document's value tree. The first failure is the only message; the
// tree is not changed.
std::variant<Document, std::string> read_document_value(const json::Json& value);

// The body of a document of `kind` named `name`: a Settings document is read
// into the settings record its name selects (an unknown name is refused
// before `spec` is looked at), every typed kind into its record, layers,
// routes and templates by their own readers. A failure is one line: for a
// record the field path, ": " and the message, or the message alone.
std::variant<DocumentBody, std::string> read_document_body(ObjectKind kind, std::string_view name,
                                                           const json::Json& spec);

// The document as a value table: `apiVersion` "v1", `kind`, `metadata` and
// `spec` (always a table). Never fails for a document that was read.
json::Json write_document_value(const Document& document);
json::Json write_document_body(const DocumentBody& body);

}  // namespace mendrel::documents::kinds
