#pragma once
// One spec file, given as its path in the spec tree and its text, turned
// into a document that passed every check, or into the findings that stop
// it: the path rule, the text and its limits, the envelope and body, the
// checks of its kind, and the canonical text with its size limit. Nothing
// is thrown; no file is opened.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "documents/kinds/document.hpp"
#include "documents/issue.hpp"

namespace mendrel::documents {

inline constexpr size_t kMaxCanonicalBytes = 1048576;
inline constexpr size_t kMaxDocumentPathBytes = 1024;

struct LoadedDocument {
    kinds::Document document;
    std::string path;       // as the caller passed it
    std::string canonical;  // the canonical TOML text, at most kMaxCanonicalBytes
};

// A loaded document, or the non-empty list of findings: exactly one for a
// path, text, document or canonical-size failure; every finding of the
// document's checks, ordered by message.
using LoadResult = std::variant<std::shared_ptr<const LoadedDocument>, DocumentIssues>;

LoadResult load_document_file(const std::string& path, std::string_view text);

// 5 to 1024 bytes ending in ".toml", relative, every "/"-separated segment
// non-empty and not beginning with "."; no backslash, no control character
// (C0, DEL, C1) and no byte sequence that is not UTF-8.
bool is_valid_document_path(std::string_view path);

}  // namespace mendrel::documents
