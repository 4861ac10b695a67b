/*
 * Turns a file value into raw bytes, copying text as it stands and passing other content through
 * the base64 decoder, whose failure becomes the returned error message.
 */
#include "documents/checks/file_values.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"

namespace mendrel::documents {

Result<std::vector<uint8_t>, std::string> file_value_bytes(const FileContent& content) {
    auto bytes = [](std::string_view b) { return std::vector<uint8_t>(b.begin(), b.end()); };
    if (content.kind == FileContent::Kind::Text) return bytes(content.content);
    auto decoded = decode_base64_spaced(content.content);
    if (!decoded.ok()) return fmt::format("base64 does not decode: {}", decoded.error->text());
    return bytes(decoded.bytes);
}

}  // namespace mendrel::documents
