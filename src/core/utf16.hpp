#pragma once
// UTF-16 little-endian text as Windows interfaces hand it over.

#include <string>
#include <string_view>

namespace mendrel::utf16 {

// Decodes UTF-16LE bytes (an odd last byte is ignored); unpaired surrogates
// become U+FFFD.
std::string decode_le_lossy(std::string_view bytes);

// Encodes UTF-8 text as UTF-16LE bytes (invalid UTF-8 becomes U+FFFD).
std::string encode_le(std::string_view text);

}  // namespace mendrel::utf16
