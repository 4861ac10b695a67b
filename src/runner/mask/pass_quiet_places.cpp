// The quiet places of the pass: the common escapes told to start nothing
// from their bytes alone, and the MIME words whose bytes start nothing.

#include "runner/mask/pass_quiet_places.hpp"

#include <initializer_list>

#include "core/windows1252.hpp"
#include "runner/mask/escape_syntax.hpp"

namespace mendrel::spelling {

using namespace escape_syntax;

// Whether what an escape makes with nothing under way matters: a
// pattern may start in it, or it makes leads (kept, to look past).
struct QuietPlaces::QuickSink {
    const QuietPlaces& scan;
    bool matters = false;
    Few<Read, 4> leads;

    explicit QuickSink(const QuietPlaces& s) : scan(s) {}
    void add_through(size_t) {}
    void add(std::string_view text, size_t end) {
        if (text.size() == 1) {
            const uint8_t kind = scan.trie_.made_char(static_cast<unsigned char>(text[0]));
            if (kind == 2 || static_cast<unsigned char>(text[0]) >= 0x80) matters = true;
            if (kind == 1 && !leads.push(Read{text[0], end})) matters = true;
            return;
        }
        if (scan.text_starts_something(text)) matters = true;
    }
};

bool QuietPlaces::starts_nothing_quickly(size_t k, bool& straight_fails) {
    const std::string_view t = t_;
    const size_t n = t.size();
    if (reader_.read_once(k)) return false;
    auto hex = [&](size_t at) { return at < n ? hex_value(t[at]) : -1; };
    auto lead_at = [&](size_t at) { return at < n && kLead[static_cast<unsigned char>(t[at])]; };
    // What a made byte or character is: nothing, a lead to look past
    // (made as far as each of `ends`: a reference with and without its
    // ";"), or something a pattern may start in.
    auto made = [&](uint8_t kind, char lead, std::initializer_list<size_t> ends) {
        if (kind == 0) return true;
        if (kind == 2) return false;
        Few<Read, 4> leads;
        for (size_t end : ends)
            if (end != EscapeReader::kNoRaw) leads.push(Read{lead, end});
        if (reader_.nothing_deeper(leads)) return true;
        straight_fails = true;
        return false;
    };
    auto made_char = [&](uint32_t c, std::initializer_list<size_t> ends) {
        if (c < 0x100) return made(trie_.made_char(static_cast<unsigned char>(c)), static_cast<char>(c), ends);
        char bytes[4];
        const std::string_view text(bytes, encode_utf8(c, bytes));
        if (text_starts_something(text)) return false;
        for (const auto& d : decompositions(c))
            if (lives_in(d)) return false;
        return true;
    };
    // A run of digits in `base` from `from` (at most `most`; 0: any),
    // where no lead stops it early: its value and end.
    auto digits = [&](size_t from, int base, size_t most, uint32_t& value) -> size_t {
        size_t at = from;
        value = 0;
        while (at < n && (most == 0 || at - from < most)) {
            const int d = hex_value(t[at]);
            if (d < 0 || d >= base) break;
            value = std::min<uint32_t>(value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d), 0x110000);
            ++at;
        }
        if ((most == 0 || at - from < most) && lead_at(at) && !reader_.goes_on_nothing(at)) return 0;
        return at;
    };
    auto utf16 = [&](size_t from) {
        uint32_t v = 0;
        for (size_t at = from; at < from + 4; ++at) {
            const int h = hex(at);
            if (h < 0) return false;
            v = v * 16 + static_cast<uint32_t>(h);
        }
        return !is_surrogate(v) && made_char(v, {from + 4});
    };
    const size_t b1 = k + 1;
    switch (t[k]) {
        case '%':
        case '=': {
            const int h1 = hex(b1), h2 = hex(b1 + 1);
            if (h1 >= 0 && h2 >= 0) {
                const auto v = static_cast<unsigned char>(h1 * 16 + h2);
                return made(trie_.made_byte(v), static_cast<char>(v), {k + 3});
            }
            if (b1 >= n) return false;
            const char d = t[b1];
            if (t[k] == '%') {
                if (d == 'u' || d == 'U') return utf16(b1 + 1);
                // "%" before what no escape goes on with makes nothing.
                return h1 < 0 && !kLead[static_cast<unsigned char>(d)];
            }
            if (d == '\n') return true;
            if (d == '\r') return b1 + 1 < n && t[b1 + 1] == '\n';
            return h1 < 0 && d != '?' && !kLead[static_cast<unsigned char>(d)];
        }
        case '&': {
            if (b1 + 1 >= n) return false;
            if (is_ascii_alpha(t[b1])) {
                size_t end = b1;
                while (end < n && end - b1 < 32 && is_ascii_alnum(t[end])) ++end;
                if (end - b1 < 32 && lead_at(end)) return false;
                QuickSink made_by(*this);
                reader_.named(t.substr(b1, end - b1), end, b1, made_by);
                if (made_by.matters) return false;
                if (made_by.leads.size == 0 || reader_.nothing_deeper(made_by.leads)) return true;
                straight_fails = true;
                return false;
            }
            if (t[b1] != '#') return !kLead[static_cast<unsigned char>(t[b1])];
            const bool is_hex_ref = t[b1 + 1] == 'x' || t[b1 + 1] == 'X';
            const size_t from = is_hex_ref ? b1 + 2 : b1 + 1;
            if (lead_at(from)) return false;
            uint32_t v = 0;
            const size_t end = digits(from, is_hex_ref ? 16 : 10, 0, v);
            if (end == 0) return false;
            return end == from || made_char(html_number(v), {end, end < n && t[end] == ';' ? end + 1 : EscapeReader::kNoRaw});
        }
        case '\\': {
            if (b1 >= n) return false;
            const char d = t[b1];
            if (d == 'x') {
                const int h1 = hex(b1 + 1), h2 = hex(b1 + 2);
                return h1 >= 0 && h2 >= 0 && made_char(static_cast<uint32_t>(h1 * 16 + h2), {b1 + 3});
            }
            if (d == 'u') {
                if (b1 + 1 < n && t[b1 + 1] == '{') {
                    uint32_t v = 0;
                    const size_t end = digits(b1 + 2, 16, 0, v);
                    if (end == 0) return false;
                    if (end > b1 + 2 && end < n && t[end] == '}' && v <= 0x10FFFF && !is_surrogate(v))
                        return made_char(v, {end + 1});
                    return true;
                }
                return utf16(b1 + 1);
            }
            const int first = hex(b1);
            if (first < 0 || d == 'b' || d == 'f') return false;
            if (first < 8) {
                uint32_t v = 0;
                const size_t end = digits(b1, 8, first <= 3 ? 3 : 2, v);
                if (end == 0 || !made_char(v, {end})) return false;
            }
            uint32_t v = 0;
            const size_t end = digits(b1, 16, 6, v);
            if (end == 0) return false;
            // What a CSS escape makes, without and with the white space
            // after it: the same character.
            const char w = end < n ? t[end] : '\0';
            const bool space = is_css_space(w);
            const bool crlf = w == '\r' && end + 1 < n && t[end + 1] == '\n';
            return made_char(v == 0 || v > 0x10FFFF || is_surrogate(v) ? 0xFFFD : v,
                             {end, space ? end + 1 : EscapeReader::kNoRaw, crlf ? end + 2 : EscapeReader::kNoRaw});
        }
        default: return false;
    }
}

bool QuietPlaces::word_starts_something(std::string_view bytes) const {
    if (lives_in(bytes)) return true;
    for (size_t j = 0; j < bytes.size(); ++j) {
        const auto u = static_cast<unsigned char>(bytes[j]);
        if (u < 0x80) continue;
        // As Latin-1 (decomposed too), as windows-1252, or as the start
        // of a character that may decompose.
        char made[4];
        if (trie_.made_char(u) == 2 || trie_.decomposing_start(u) ||
            lives_in(std::string_view(made, encode_utf8(windows1252::decode(u), made))))
            return true;
        for (const auto& d : decompositions(windows1252::decode(u)))
            if (lives_in(d)) return true;
    }
    if (utf8::valid(bytes))
        for (const auto& d : decomposed_forms(bytes))
            if (lives_in(d)) return true;
    return false;
}

}  // namespace mendrel::spelling
