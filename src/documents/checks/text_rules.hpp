#pragma once
// Small tests of a text value that several kinds' rules share.

#include <string_view>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace mendrel::documents {

// Nothing but white space.
inline bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// Whether the text reads as a duration.
inline bool parses_as_duration(std::string_view text) { return read_duration(text).has_value(); }

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

// A C0 or C1 control character.
inline bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Whether the text holds a control character; bytes that are not UTF-8 are
// passed over.
inline bool has_control_char(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        size_t at = pos;
        auto c = utf8::decode(text, pos);
        if (!c) {
            pos = at + 1;
            continue;
        }
        if (is_control_char(*c)) return true;
    }
    return false;
}

}  // namespace mendrel::documents
