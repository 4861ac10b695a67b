#pragma once
// A whole spec document: the envelope (`apiVersion`, `kind`, `metadata`,
// `spec`) read into its kind, its metadata and the body of that kind.

#include <string>
#include <variant>

#include "core/json.hpp"
#include "core/types.hpp"
#include "spec/doc/body.hpp"

namespace mendrel::spec::doc {

// The `spec` table of a Layer, Route or Template document, kept as written
// until their own readers take it apart.
struct RawBody {
    json::Json spec;
    friend bool operator==(const RawBody&, const RawBody&) = default;
};

using DocumentBody = std::variant<SpecBody, SettingsBody, RawBody>;

struct SpecDocument {
    ObjectKind kind = ObjectKind::Test;
    Metadata metadata;
    DocumentBody body;
    friend bool operator==(const SpecDocument&, const SpecDocument&) = default;
};

// Reads a document's value tree. The first failure is the only message; the
// tree is not changed.
std::variant<SpecDocument, std::string> read_spec_document(const json::Json& value);

// The body of a document of `kind` named `name`: a Settings document is read
// into the settings record its name selects (an unknown name is refused
// before `spec` is looked at), every typed kind into its record. A failure
// is one line: the field path, ": " and the message, or the message alone.
std::variant<DocumentBody, std::string> read_document_body(ObjectKind kind, std::string_view name,
                                                           const json::Json& spec);

}  // namespace mendrel::spec::doc
