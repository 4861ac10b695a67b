#pragma once
// What the pass over a text and the trie it walks both tell of bytes and
// characters: which bytes start an escape or another reading, a
// character's UTF-8 bytes, and its decomposed forms. Inline, as the pass
// asks them of every byte it does not skip.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "runner/mask/secrets_forms.hpp"

namespace mendrel::spelling {

constexpr std::array<bool, 256> byte_set(std::string_view bytes, bool high) {
    std::array<bool, 256> t{};
    for (unsigned char c : bytes) t[c] = true;
    for (size_t b = 0x80; b < 256; ++b) t[b] = high;
    return t;
}
// Bytes a reading other than the byte itself may start at: the leads of
// escapes, "+" and "_" (a space in a form or a MIME word), white space
// (collapsed or dropped), and bytes beyond ASCII (Latin-1, decomposed).
inline constexpr std::array<bool, 256> kTrigger = byte_set("%\\&=+_ \t\n\v\f\r", true);
// The bytes an escape starts with.
inline constexpr std::array<bool, 256> kLead = byte_set("%\\&=+_", false);

inline bool is_lead(char c) { return kLead[static_cast<unsigned char>(c)]; }

// The bytes of the white-space character beyond ASCII at `k` (U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000,
// U+FEFF), told from its bytes, or 0.
[[gnu::always_inline]] inline size_t wide_space_at(std::string_view t, size_t k) {
    auto at = [&](size_t i) { return k + i < t.size() ? static_cast<unsigned char>(t[k + i]) : 0u; };
    switch (at(0)) {
        case 0xC2: return at(1) == 0xA0 ? 2 : 0;
        case 0xE1: return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
        case 0xE2:
            if (at(1) == 0x80) return (at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF ? 3 : 0;
            return at(1) == 0x81 && at(2) == 0x9F ? 3 : 0;
        case 0xE3: return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
        case 0xEF: return at(1) == 0xBB && at(2) == 0xBF ? 3 : 0;
        default: return 0;
    }
}

// Whether a text is white space beyond ASCII, one character or two (a
// named reference may make two: "&ThickSpace;" is U+205F U+200A): each
// reading the pass makes is asked.
inline bool is_wide_space(std::string_view text) {
    if (text.size() < 2 || text.size() > 6) return false;
    const size_t first = wide_space_at(text, 0);
    return first == text.size() || (first > 0 && wide_space_at(text, first) == text.size() - first);
}

// The UTF-8 bytes of a character.
inline size_t encode_utf8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// A character's decomposed forms (NFD, NFKD) where they differ from it,
// asked of ICU once per character and thread.
inline const std::vector<std::string>& decompositions(char32_t c) {
    struct Known {
        char32_t c = 0;
        std::vector<std::string> forms;
    };
    thread_local std::vector<Known> known(4096);
    Known& slot = known[c % known.size()];
    if (slot.c == c && c != 0) return slot.forms;
    std::string text;
    utf8::append(text, c);
    slot.c = c;
    slot.forms.clear();
    for (auto form : {unicode::NormalForm::nfd, unicode::NormalForm::nfkd}) {
        std::string d = unicode::normalize(text, form);
        if (d != text && !d.empty() && std::find(slot.forms.begin(), slot.forms.end(), d) == slot.forms.end())
            slot.forms.push_back(std::move(d));
    }
    return slot.forms;
}

}  // namespace mendrel::spelling
