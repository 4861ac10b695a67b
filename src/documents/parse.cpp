/*
 * Parses TOML text and converts the result into a JSON tree, enforcing the limits on the way. The
 * file size is checked before parsing, the remaining limits while converting. Failures come back
 * as messages, and a conversion stops at its first one.
 */
#include "documents/parse.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace mendrel::documents {

using json::Json;

namespace {

// Shared by the converter and the parser's early stop, so both report excessive nesting in the
// same words.
std::string nesting_message() { return fmt::format("nesting deeper than {}", kMaxDocumentDepth); }

}  // namespace

std::variant<Json, std::string> toml_to_value(const toml::Value& value, size_t depth, size_t& keys) {
    using Kind = toml::Value::Kind;
    // The root has depth 0, so a value at depth 32 passes and one at depth 33 fails.
    if (depth > kMaxDocumentDepth) return nesting_message();
    switch (value.kind) {
    case Kind::String:
        // The limit counts bytes, so non-ASCII text reaches it with fewer characters.
        if (value.text.size() > kMaxDocumentStringBytes)
            return fmt::format("string of {} bytes, the limit is {}", value.text.size(), kMaxDocumentStringBytes);
        return Json(value.text);
    case Kind::Integer:
        // Non-negative integers are stored as unsigned and negative ones as signed: 5 becomes a
        // uint64_t, -5 stays an int64_t.
        if (value.integer >= 0) return Json(static_cast<uint64_t>(value.integer));
        return Json(value.integer);
    case Kind::Float:
        if (!std::isfinite(value.number)) return std::string("nan and inf are not allowed");
        return Json(value.number);
    case Kind::Boolean:
        return Json(value.boolean);
    case Kind::Datetime:
        return fmt::format("datetime {} is not supported; quote it as a string", value.text);
    case Kind::Array: {
        Json out = Json::array();
        auto& arr = out.get_ref<Json::array_t&>();
        arr.reserve(value.array.size());
        for (const auto& e : value.array) {
            auto r = toml_to_value(e, depth + 1, keys);
            // The first failing element ends the whole conversion, and the partly built array is
            // dropped.
            if (auto* msg = std::get_if<std::string>(&r)) return std::move(*msg);
            arr.push_back(std::move(std::get<Json>(r)));
        }
        return out;
    }
    case Kind::Table: {
        Json out = Json::object();
        auto& obj = out.get_ref<Json::object_t&>();
        for (const auto& [k, v] : value.table) {
            // `keys` is one counter for the whole document, passed by reference through the
            // recursion; the 10000th key passes and the next one fails. Array elements do not
            // count.
            if (++keys > kMaxDocumentKeys) return fmt::format("more than {} keys", kMaxDocumentKeys);
            auto r = toml_to_value(v, depth + 1, keys);
            if (auto* msg = std::get_if<std::string>(&r)) return std::move(*msg);
            // The end hint makes insertion cheap when keys arrive in ascending order; another
            // order costs time but does not change the result.
            obj.emplace_hint(obj.end(), k, std::move(std::get<Json>(r)));
        }
        return out;
    }
    }
    return Json();
}

std::variant<Json, DocumentSyntaxError> parse_document_toml(std::string_view text, std::vector<toml::LayoutEvent>* layout) {
    if (text.size() > kMaxDocumentFileBytes)
        return DocumentSyntaxError{fmt::format("file is {} bytes, the limit is {}", text.size(), kMaxDocumentFileBytes),
                               std::nullopt};
    // The size check above still counts the byte order mark, while error offsets below refer to
    // the text without it.
    text = toml::without_bom(text);
    toml::ParseResult parsed = toml::parse(text, layout);
    if (parsed.error) {
        size_t at = std::min(parsed.error->offset, text.size());
        auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        return DocumentSyntaxError{parsed.error->message, static_cast<uint32_t>(line)};
    }
    // Nesting far past the limit stops the reader early; it fails the limit all the same.
    if (parsed.too_deep) return DocumentSyntaxError{nesting_message(), std::nullopt};
    size_t keys = 0;
    auto r = toml_to_value(parsed.root, 0, keys);
    if (auto* msg = std::get_if<std::string>(&r)) return DocumentSyntaxError{std::move(*msg), std::nullopt};
    return std::move(std::get<Json>(r));
}

}  // namespace mendrel::documents
