#pragma once
// UTF-16 text: little-endian as Windows interfaces hand it over, and in
// either order as a server may send it.

#include <string>
#include <string_view>

namespace mendrel::utf16 {

enum class ByteOrder { little, big };

// Decodes UTF-16 bytes in that order (an odd last byte is ignored);
// unpaired surrogates become U+FFFD.
std::string decode_lossy(std::string_view bytes, ByteOrder order);
inline std::string decode_le_lossy(std::string_view bytes) { return decode_lossy(bytes, ByteOrder::little); }

// Encodes UTF-8 text as UTF-16 bytes in that order (invalid UTF-8 becomes
// U+FFFD).
std::string encode(std::string_view text, ByteOrder order);
inline std::string encode_le(std::string_view text) { return encode(text, ByteOrder::little); }

}  // namespace mendrel::utf16
