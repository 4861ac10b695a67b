/*
 * Converts between UTF-16 bytes in either order and UTF-8, one code point at a time through
 * utf8::append and utf8::decode. Malformed input doesn't stop a conversion; U+FFFD takes its
 * place.
 */
#include "core/utf16.hpp"

#include "core/utf8.hpp"

namespace mendrel::utf16 {

std::string decode_lossy(std::string_view bytes, ByteOrder order) {
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    // Big-endian swaps the two offsets: low byte at 1, high byte at 0.
    const size_t low_byte = order == ByteOrder::little ? 0 : 1;
    auto unit = [&](size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i + low_byte]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1 - low_byte]) << 8));
    };
    for (size_t i = 0; i < units; ++i) {
        char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char16_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
                utf8::append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
                ++i;
                continue;
            }
        }
        // A lone surrogate uses up one unit, so the next is decoded on its own.
        if (u >= 0xD800 && u <= 0xDFFF) utf8::append(out, 0xFFFD);
        else utf8::append(out, u);
    }
    return out;
}

std::string encode(std::string_view text, ByteOrder order) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](char16_t u) {
        const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
        out.push_back(order == ByteOrder::little ? low : high);
        out.push_back(order == ByteOrder::little ? high : low);
    };
    size_t pos = 0;
    while (pos < text.size()) {
        auto c = utf8::decode(text, pos);
        char32_t cp = c ? *c : 0xFFFD;
        // decode leaves pos alone on failure; without this step the loop would never end.
        if (!c) ++pos;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // U+1F600 less 0x10000 is 0xF600, which splits into 0x3D and 0x200.
            put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
    }
    return out;
}

}  // namespace mendrel::utf16
