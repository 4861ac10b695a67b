// The decoders of JSON and JavaScript string escapes, of CSS escapes, and
// of every family at once.

#include "runner/mask/views_decoded_out.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "runner/mask/escape_syntax.hpp"

namespace mendrel::decoders {

using namespace escape_syntax;

namespace {

// A JavaScript \uXXXX (a surrogate pair as one character) or \u{X…} at
// `k`: written out, and the bytes it took; 0 when there is none.
size_t read_u_escape(std::string_view t, size_t k, Out& out) {
    if (k + 2 < t.size() && t[k + 2] == '{') {
        // Any number of digits (leading zeros): the value saturates past
        // Unicode.
        size_t end = k + 3;
        uint32_t c = 0;
        while (end < t.size() && hex_value(t[end]) >= 0)
            c = std::min<uint32_t>(c * 16 + static_cast<uint32_t>(hex_value(t[end++])), 0x110000);
        if (end > k + 3 && end < t.size() && t[end] == '}') {
            if (c <= 0x10FFFF && !is_surrogate(c)) {
                out.put_char(c, k, end + 1);
                return end + 1 - k;
            }
        }
        return 0;
    }
    return utf16_escape(t, k, out, '\\', false);
}

// The JavaScript escapes that no CSS escape spells: \uXXXX, \u{X…}, \xXX,
// \n, \r, \t and \v. The bytes read, or 0.
size_t js_only_escape(std::string_view t, size_t k, Out& out) {
    const char d = t[k + 1];
    if (d == 'n' || d == 'r' || d == 't' || d == 'v') {
        out.put(d == 'n' ? "\n" : d == 'r' ? "\r" : d == 't' ? "\t" : "\v", k, k + 2);
        return 2;
    }
    if (d == 'x' && is_hex(t, k + 2, 2)) {
        out.put_char(hex_number(t, k + 2, 2), k, k + 4);
        return 4;
    }
    if (d == 'u') return read_u_escape(t, k, out);
    return 0;
}

}  // namespace

size_t js_escape(std::string_view t, size_t k, Out& out) {
    if (t[k] != '\\' || k + 1 >= t.size()) return 0;
    const char d = t[k + 1];
    switch (d) {
        case 'b': out.put("\b", k, k + 2); return 2;
        case 'f': out.put("\f", k, k + 2); return 2;
        case 'n': out.put("\n", k, k + 2); return 2;
        case 'r': out.put("\r", k, k + 2); return 2;
        case 't': out.put("\t", k, k + 2); return 2;
        case 'v': out.put("\v", k, k + 2); return 2;
        case '\n': out.put("", k, k + 2); return 2;
        case '\r': {
            const size_t end = k + 2 < t.size() && t[k + 2] == '\n' ? k + 3 : k + 2;
            out.put("", k, end);
            return end - k;
        }
        default: break;
    }
    if (d >= '0' && d <= '7') {
        // Legacy octal: up to three digits while the value stays below 0400.
        uint32_t v = static_cast<uint32_t>(d - '0');
        size_t end = k + 2;
        const size_t most = d <= '3' ? 3 : 2;
        while (end < t.size() && end - (k + 1) < most && t[end] >= '0' && t[end] <= '7')
            v = v * 8 + static_cast<uint32_t>(t[end++] - '0');
        out.put_char(v, k, end);
        return end - k;
    }
    if (d == 'x') {
        if (is_hex(t, k + 2, 2)) {
            out.put_char(hex_number(t, k + 2, 2), k, k + 4);
            return 4;
        }
        out.put("x", k, k + 2);
        return 2;
    }
    // Not an escape it can read: left as it is.
    if (d == 'u') return read_u_escape(t, k, out);
    // Any other character stands for itself.
    size_t end = k + 1;
    if (!utf8::decode(t, end)) return 0;
    out.put(t.substr(k + 1, end - k - 1), k, end);
    return end - k;
}

size_t css_escape(std::string_view t, size_t k, Out& out, bool js_too) {
    if (t[k] != '\\' || k + 1 >= t.size()) return 0;
    if (js_too)
        if (const size_t read = js_only_escape(t, k, out)) return read;
    size_t j = k + 1;
    if (hex_value(t[j]) >= 0) {
        while (j < t.size() && j - (k + 1) < 6 && hex_value(t[j]) >= 0) ++j;
        uint32_t v = hex_number(t, k + 1, j - (k + 1));
        if (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\f')) ++j;
        else if (j < t.size() && t[j] == '\r') j += j + 1 < t.size() && t[j + 1] == '\n' ? 2 : 1;
        if (v == 0 || v > 0x10FFFF || is_surrogate(v)) v = 0xFFFD;
        out.put_char(v, k, j);
        return j - k;
    }
    if (t[j] == '\n' || t[j] == '\f') {
        out.put("", k, j + 1);
        return j + 1 - k;
    }
    if (t[j] == '\r') {
        const size_t end = j + 1 < t.size() && t[j + 1] == '\n' ? j + 2 : j + 1;
        out.put("", k, end);
        return end - k;
    }
    size_t end = j;
    if (!utf8::decode(t, end)) return 0;
    out.put(t.substr(j, end - j), k, end);
    return end - k;
}

size_t mixed_escape(std::string_view t, size_t k, Out& out, bool css) {
    switch (t[k]) {
        case '%': return percent_escape(t, k, out, false);
        case '\\': return css ? css_escape(t, k, out, true) : js_escape(t, k, out);
        case '&': return html_escape(t, k, out);
        case '=': return qp_escape(t, k, out, false);
        default: return 0;
    }
}

}  // namespace mendrel::decoders
