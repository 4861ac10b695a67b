#include "runner/engines/pdf/text_decode.hpp"

#include "core/utf8.hpp"
#include "core/windows1252.hpp"
#include "runner/engines/pdf/cmap.hpp"
#include "runner/engines/pdf/fonts.hpp"

namespace mendrel::runner::pdf {

namespace {

void append_char(std::string& out, char32_t c) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else utf8::append(out, c);
}

void decode_with_cmap(const ToUnicodeCMap& cmap, std::string_view bytes, std::string& out, size_t stop_at) {
    size_t pos = 0;
    while (pos < bytes.size() && out.size() < stop_at) {
        bool matched = false;
        for (size_t length : cmap.lengths()) {
            if (length > bytes.size() - pos) continue;
            auto text = cmap.find(bytes.substr(pos, length));
            if (!text) continue;
            out += *text;
            pos += length;
            matched = true;
            break;
        }
        if (matched) continue;
        const unsigned char c = static_cast<unsigned char>(bytes[pos++]);
        if (c >= 0x20 && c <= 0x7E) out.push_back(static_cast<char>(c));
    }
}

void decode_single_byte(const PdfFont& font, std::string_view bytes, std::string& out, size_t stop_at) {
    const Differences* differences = font.differences.get();
    for (size_t pos = 0; pos < bytes.size() && out.size() < stop_at; ++pos) {
        const unsigned char c = static_cast<unsigned char>(bytes[pos]);
        if (differences && (*differences)[c] != kNoChar) {
            append_char(out, (*differences)[c]);
        } else if (c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E)) {
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x80 && c <= 0x9F) {
            if (windows1252::assigns(c)) append_char(out, windows1252::decode(c));
        } else if (c >= 0xA0) {
            append_char(out, c);
        }
    }
}

}  // namespace

void decode_text_string(const PdfFont& font, std::string_view bytes, std::string& out, size_t stop_at) {
    if (font.cmap) {
        decode_with_cmap(*font.cmap, bytes, out, stop_at);
    } else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
        out += utf16be_to_text(bytes.substr(2));
    } else {
        decode_single_byte(font, bytes, out, stop_at);
    }
}

std::string decode_text_string(const PdfFont& font, std::string_view bytes) {
    std::string out;
    decode_text_string(font, bytes, out);
    return out;
}

}  // namespace mendrel::runner::pdf
