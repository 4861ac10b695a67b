#pragma once
// A TOML 1.1 reader of our own: it reports syntax errors with a bare message
// and the byte offset where they were found, bounds its nesting so hostile
// input cannot exhaust the stack, and can report where keys, headers and
// comments stand for the comment collector.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::documents::toml {

struct Value {
    enum class Kind : uint8_t { String, Integer, Float, Boolean, Datetime, Array, Table };
    // How a table came to exist; decides which later definitions may extend it.
    enum class Origin : uint8_t { Implicit, Header, Dotted, Inline };

    Kind kind = Kind::Table;
    Origin origin = Origin::Implicit;
    bool array_of_tables = false;  // an array made by [[...]] headers
    bool boolean = false;
    int64_t integer = 0;
    double number = 0;
    std::string text;  // string value, or a datetime in its TOML form
    std::vector<Value> array;
    std::map<std::string, Value> table;  // ascending byte order of keys
    // Byte offsets into the text: where the value starts, and where the key
    // that first named it stands in its table. A table made by a header, and
    // an array of tables, stand (key and value) at the header's first
    // bracket; a table made by a dotted key at the start of that key.
    // Members sorted by key_offset come in the document's order.
    size_t offset = 0;
    size_t key_offset = 0;
};

struct SyntaxError {
    std::string message;
    size_t offset = 0;  // byte offset into the text
};

// Nesting beyond any sensible document (tables, arrays and dotted keys
// together); reported by callers as a nesting failure rather than a syntax
// error.
inline constexpr size_t kMaxParseDepth = 128;

// What the comment collector needs to know of the document's layout, in text
// order. Only items of standard tables are reported (not the members of
// inline tables or the elements of arrays).
struct LayoutEvent {
    enum class Kind : uint8_t { Key, Header, Comment, LineEnd };
    Kind kind = Kind::Key;
    std::vector<std::string> path;  // location path of a key or header
    std::string comment;            // a comment's text from '#', without the line break
    bool standalone = false;        // a comment alone on its line
};

struct ParseResult {
    Value root;                           // valid when !error && !too_deep
    std::optional<SyntaxError> error;
    bool too_deep = false;
    size_t too_deep_offset = 0;           // where the nesting went past the limit
};

// Reads a document that begins with a UTF-8 byte order mark as without it
// (editors on Windows write one); offsets count from after the mark, so
// callers that place them in the text strip it first with `without_bom`.
ParseResult parse(std::string_view text, std::vector<LayoutEvent>* layout = nullptr);

// The text without a leading UTF-8 byte order mark.
std::string_view without_bom(std::string_view text);

}  // namespace mendrel::documents::toml
