// The decoders of percent-encoding and of quoted-printable and MIME words.

#include "runner/mask/views_decoded_out.hpp"

#include <string>

#include "core/windows1252.hpp"
#include "runner/mask/escape_syntax.hpp"

namespace mendrel::decoders {

using namespace escape_syntax;

namespace {

// A byte a name before "=" may hold (a query's or a cookie's "v=", a
// setting's "a.b[0]=").
bool is_name_byte(char c) { return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.' || c == '[' || c == ']'; }

}  // namespace

size_t utf16_escape(std::string_view t, size_t k, Out& out, char lead, bool upper) {
    if (!is_hex(t, k + 2, 4)) return 0;
    uint32_t c = hex_number(t, k + 2, 4);
    size_t end = k + 6;
    if (c >= 0xD800 && c <= 0xDBFF && end + 6 <= t.size() && t[end] == lead &&
        (t[end + 1] == 'u' || (upper && t[end + 1] == 'U')) && is_hex(t, end + 2, 4)) {
        const uint32_t low = hex_number(t, end + 2, 4);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            end += 6;
        }
    }
    if (is_surrogate(c)) return 0;
    out.put_char(c, k, end);
    return end - k;
}

size_t percent_escape(std::string_view t, size_t k, Out& out, bool plus) {
    if (plus && t[k] == '+') {
        out.put(" ", k, k + 1);
        return 1;
    }
    if (t[k] != '%') return 0;
    if (is_hex(t, k + 1, 2)) {
        out.put_byte(static_cast<char>(hex_number(t, k + 1, 2)), k, k + 3);
        return 3;
    }
    if (k + 1 < t.size() && (t[k + 1] == 'u' || t[k + 1] == 'U')) return utf16_escape(t, k, out, '%', true);
    return 0;
}

bool ends_name(std::string_view t, size_t k) {
    size_t j = k;
    while (j > 0 && is_name_byte(t[j - 1])) --j;
    return j < k && (j == 0 || t[j - 1] != '=');
}

namespace {

// Whether a B word's text holds quoted-printable escapes: an "=" that two
// hex digits of the text follow. Base64 writes "=" only as padding at its
// end, so such a text is no base64 as it stands; its bytes are read as
// quoted-printable too.
bool holds_qp_escapes(std::string_view t, const QWord& word) {
    for (size_t j = word.text_begin; j + 2 < word.text_end; ++j)
        if (t[j] == '=' && is_hex(t, j + 1, 2)) return true;
    return false;
}

}  // namespace

size_t qp_escape(std::string_view t, size_t k, Out& out, bool names) {
    if (t[k] != '=') return 0;
    // A B word whose text is written with quoted-printable escapes: read as
    // a word by the reading that also reads an "=" after a name as text,
    // as escapes by the other (and by the reading of every family at once).
    if (auto word = q_word_at(t, k); word && !(!names && word->base64 && holds_qp_escapes(t, *word))) {
        out.put("", k, word->text_begin);
        // A label names a charset as browsers and mail readers take it:
        // iso-8859-1 is windows-1252 there, 0x80 the euro sign.
        auto put_byte = [&](uint32_t byte, size_t begin, size_t end) {
            if (word->latin1 && byte >= 0x80) out.put_char(windows1252::decode(static_cast<unsigned char>(byte)), begin, end);
            else out.put_byte(static_cast<char>(byte), begin, end);
        };
        if (word->base64) {
            // Each group of four letters gives three bytes, from those letters.
            uint32_t bits = 0;
            int count = 0;
            size_t group = word->text_begin;
            for (size_t j = word->text_begin; j < word->text_end; ++j) {
                const int v = base64_value(t[j]);
                if (v < 0) continue;
                bits = bits << 6 | static_cast<uint32_t>(v);
                count += 6;
                if (count >= 8) {
                    count -= 8;
                    put_byte((bits >> count) & 0xFF, group, j + 1);
                    if (count == 0) group = j + 1;
                }
            }
            out.put("", group, word->end);
        } else {
            for (size_t j = word->text_begin; j < word->text_end;) {
                uint32_t byte;
                size_t end;
                if (t[j] == '=' && is_hex(t, j + 1, 2)) {
                    byte = hex_number(t, j + 1, 2);
                    end = j + 3;
                } else {
                    byte = static_cast<unsigned char>(t[j] == '_' ? ' ' : t[j]);
                    end = j + 1;
                }
                put_byte(byte, j, end);
                j = end;
            }
            out.put("", word->text_end, word->end);
        }
        size_t end = word->end;
        // White space up to the next word belongs to neither.
        if (auto next = next_word_after(t, end)) {
            out.put("", end, *next);
            end = *next;
        }
        return end - k;
    }
    if (is_hex(t, k + 1, 2) && !(names && ends_name(t, k))) {
        out.put_byte(static_cast<char>(hex_number(t, k + 1, 2)), k, k + 3);
        return 3;
    }
    if (k + 1 < t.size() && t[k + 1] == '\n') {
        out.put("", k, k + 2);
        return 2;
    }
    if (k + 2 < t.size() && t[k + 1] == '\r' && t[k + 2] == '\n') {
        out.put("", k, k + 3);
        return 3;
    }
    return 0;
}

}  // namespace mendrel::decoders
