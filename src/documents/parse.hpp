#pragma once
// A spec file's TOML text turned into the checked value tree: fixed limits on
// size, nesting, string length and key count; no NaN, infinity or datetimes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "documents/toml.hpp"

namespace mendrel::documents {

inline constexpr size_t kMaxDocumentFileBytes = 1048576;
inline constexpr size_t kMaxDocumentDepth = 32;
inline constexpr size_t kMaxDocumentStringBytes = 262144;
inline constexpr size_t kMaxDocumentKeys = 10000;

struct DocumentSyntaxError {
    std::string message;
    std::optional<uint32_t> line;  // from 1; TOML syntax errors only

    friend bool operator==(const DocumentSyntaxError&, const DocumentSyntaxError&) = default;
};

// The whole document as an object, or the first failure.
// With `layout`, the reader also gives what the comment collector needs of
// the text's layout.
std::variant<json::Json, DocumentSyntaxError> parse_document_toml(std::string_view text,
                                                          std::vector<toml::LayoutEvent>* layout = nullptr);

// Converts one TOML value at `depth` levels below the root; `keys` counts the
// table members met so far in the whole document. Returns the tree value or
// a message.
std::variant<json::Json, std::string> toml_to_value(const toml::Value& value, size_t depth, size_t& keys);

}  // namespace mendrel::documents
