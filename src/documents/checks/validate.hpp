#pragma once
// The validator of one spec document: the checks every kind shares (name,
// owner, directory, labels), then the rules of the document's kind. Every
// finding is one issue; the whole list comes back, empty when the document
// passes. Nothing is thrown and the document is not changed.

#include <string>

#include "documents/kinds/document.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

// `file_path` is the document's path inside the spec tree ("tests/a.toml"),
// copied into every issue.
DocumentIssues validate_spec(const std::string& file_path, const kinds::Document& document);

}  // namespace mendrel::documents
