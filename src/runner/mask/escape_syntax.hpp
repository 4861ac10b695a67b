#pragma once
// The pieces of escape syntax the readers of masking share: hex and base64
// digits, MIME encoded words, and what HTML makes of a numeric reference.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/windows1252.hpp"

namespace mendrel::escape_syntax {

// The value of each hex digit, -1 for other bytes: a table, as the readers
// ask it of nearly every byte of a text dense in escapes.
inline constexpr std::array<int8_t, 256> kHexValues = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int d = 0; d < 10; ++d) t['0' + d] = static_cast<int8_t>(d);
    for (int d = 0; d < 6; ++d) t['a' + d] = t['A' + d] = static_cast<int8_t>(10 + d);
    return t;
}();

inline int hex_value(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

inline bool is_hex(std::string_view t, size_t at, size_t count) {
    if (at + count > t.size()) return false;
    for (size_t k = at; k < at + count; ++k)
        if (hex_value(t[k]) < 0) return false;
    return true;
}

inline uint32_t hex_number(std::string_view t, size_t at, size_t count) {
    uint32_t v = 0;
    for (size_t k = at; k < at + count; ++k) v = v * 16 + static_cast<uint32_t>(hex_value(t[k]));
    return v;
}

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

inline bool is_surrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

inline int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// What HTML makes of a numeric reference's number: the Windows-1252
// characters for 0x80 to 0x9F, U+FFFD for zero, surrogates and numbers past
// Unicode.
inline char32_t html_number(uint32_t v) {
    if (v == 0 || v > 0x10FFFF || is_surrogate(v)) return 0xFFFD;
    if (v >= 0x80 && v <= 0x9F) return windows1252::decode(static_cast<unsigned char>(v));
    return v;
}

inline bool is_latin1_charset(std::string_view charset) {
    auto is = [charset](std::string_view name) {
        if (charset.size() != name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i) {
            char c = charset[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != name[i]) return false;
        }
        return true;
    };
    return is("iso-8859-1") || is("latin1") || is("iso8859-1") || is("windows-1252") || is("us-ascii") || is("cp1252");
}

// A MIME encoded word "=?charset?Q?text?=" or "=?charset?B?base64?="
// starting at `k`: where its text starts and ends and where the word ends.
// None when it is not one.
struct QWord {
    size_t text_begin, text_end, end;
    bool latin1;
    bool base64;
};
// The bytes a word's text ends at: its "?", or white space (no word then).
inline constexpr std::array<bool, 256> kWordTextEnds = [] {
    std::array<bool, 256> ends{};
    for (const char c : {'?', ' ', '\t', '\r', '\n'}) ends[static_cast<unsigned char>(c)] = true;
    return ends;
}();
inline std::optional<QWord> q_word_at(std::string_view t, size_t k) {
    if (k + 1 >= t.size() || t[k] != '=' || t[k + 1] != '?') return std::nullopt;
    // Each search stops at the next "?" (a word's text holds none), so the
    // words of a text cost one pass over it.
    const size_t stop = std::min(t.size(), k + 41);
    if (k + 2 >= stop || t[k + 2] == '?') return std::nullopt;
    const void* mark = std::memchr(t.data() + k + 3, '?', stop - (k + 3));
    if (!mark) return std::nullopt;
    const auto charset_end = static_cast<size_t>(static_cast<const char*>(mark) - t.data());
    if (charset_end + 2 >= t.size() || t[charset_end + 2] != '?') return std::nullopt;
    const char encoding = t[charset_end + 1];
    if (encoding != 'Q' && encoding != 'q' && encoding != 'B' && encoding != 'b') return std::nullopt;
    const size_t text_begin = charset_end + 3;
    // The text up to its "?", which white space ends too: no word then.
    size_t close = text_begin;
    while (close < t.size() && !kWordTextEnds[static_cast<unsigned char>(t[close])]) ++close;
    if (close < t.size() && t[close] != '?') return std::nullopt;
    if (close >= t.size() || close + 1 >= t.size() || t[close + 1] != '=') return std::nullopt;
    std::string_view charset = t.substr(k + 2, charset_end - (k + 2));
    if (const size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
    return QWord{text_begin, close, close + 2, is_latin1_charset(charset), encoding == 'B' || encoding == 'b'};
}

// The bytes of a soft line break ("=\r\n", "=\n") or a line continuation
// ("\\\n", "\\\r\n", "\\\r") at `k`, or 0; and of such breaks in a row.
inline size_t line_break_at(std::string_view t, size_t k) {
    if (k + 1 >= t.size() || (t[k] != '=' && t[k] != '\\')) return 0;
    if (t[k + 1] == '\n') return 2;
    if (t[k + 1] != '\r') return 0;
    if (k + 2 < t.size() && t[k + 2] == '\n') return 3;
    return t[k] == '\\' ? 2 : 0;
}
inline size_t line_breaks_from(std::string_view t, size_t k) {
    size_t j = k;
    while (const size_t n = line_break_at(t, j)) j += n;
    return j - k;
}

// The bytes of the white space at `k`, and from `k` on, each character
// written as it is or escaped once (" ", "%20", "=0A", "&#32;", "+" ...).
inline bool is_blank_code(uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline size_t blank_at(std::string_view t, size_t k) {
    const char c = t[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '+') return 1;
    if ((c == '%' || c == '=') && is_hex(t, k + 1, 2) && is_blank_code(hex_number(t, k + 1, 2))) return 3;
    if (c != '&' || k + 2 >= t.size() || t[k + 1] != '#') return 0;
    const bool hex = t[k + 2] == 'x' || t[k + 2] == 'X';
    size_t j = k + (hex ? 3 : 2);
    uint32_t v = 0;
    const size_t digits = j;
    for (; j < t.size() && j - digits < 8 && (hex ? hex_value(t[j]) >= 0 : (t[j] >= '0' && t[j] <= '9')); ++j)
        v = v * (hex ? 16 : 10) + static_cast<uint32_t>(hex_value(t[j]));
    if (j == digits || !is_blank_code(v)) return 0;
    return j < t.size() && t[j] == ';' ? j + 1 - k : j - k;
}
inline size_t blanks_from(std::string_view t, size_t k) {
    size_t j = k;
    while (j < t.size())
        if (const size_t n = blank_at(t, j)) j += n;
        else break;
    return j - k;
}

// Where the white space after a MIME word ends when another word follows
// it, whatever its length (a decoder joins the two), or none.
inline std::optional<size_t> next_word_after(std::string_view t, size_t k) {
    size_t next = k;
    while (next < t.size() && (t[next] == ' ' || t[next] == '\t' || t[next] == '\r' || t[next] == '\n')) ++next;
    if (next > k && next < t.size() && q_word_at(t, next)) return next;
    return std::nullopt;
}

}  // namespace mendrel::escape_syntax
