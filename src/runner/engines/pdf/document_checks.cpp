/*
 * Both checks search the raw bytes without parsing an object: one looks for the header marker near
 * the start, the other for an encryption entry at any place in the file.
 */
#include "runner/engines/pdf/document_checks.hpp"

#include "runner/engines/pdf/file_index.hpp"
#include "runner/engines/pdf/pdf_lexer.hpp"

namespace mendrel::runner::pdf {

// The marker can start at offset 1019 at the latest; from 1020 on its fifth byte falls outside the
// window.
bool has_pdf_header(std::string_view bytes) { return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos; }

bool is_encrypted(std::string_view bytes) { return is_encrypted(FileIndex(bytes)); }

bool is_encrypted(const FileIndex& index) {
    const std::string_view b = index.bytes();
    constexpr std::string_view kKey = "/Encrypt";
    for (size_t at = b.find(kKey); at != std::string_view::npos; at = b.find(kKey, at + 1)) {
        size_t pos = at + kKey.size();
        // A longer name such as "/EncryptMetadata" is turned away here, and so is a key that ends
        // the file.
        if (pos >= b.size() || !is_delimiter(static_cast<unsigned char>(b[pos]))) continue;
        pos = index.skip_whitespace(pos);
        if (b.substr(pos).starts_with("<<")) return true;
        // A reference: digits, white space, digits, optional white space, "R".
        if (!read_u32(b, pos) || pos >= b.size() || !is_whitespace(static_cast<unsigned char>(b[pos]))) continue;
        pos = index.skip_whitespace(pos);
        if (!read_u32(b, pos)) continue;
        pos = index.skip_whitespace(pos);
        if (pos < b.size() && b[pos] == 'R') return true;
    }
    return false;
}

}  // namespace mendrel::runner::pdf
