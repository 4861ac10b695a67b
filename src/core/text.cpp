/*
 * Byte-level text helpers that share no state: each one builds a new string from its arguments and
 * leaves them untouched.
 */
#include "core/text.hpp"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace mendrel {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Each escape is read once and its byte is appended as it is, so "%2541" gives "%41", and "%2B"
// gives "+" even with plus_is_space set.
std::string percent_decode(std::string_view s, bool plus_is_space) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' && i + 2 < s.size() && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else if (plus_is_space && c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string cut_text(std::string_view text) {
    constexpr size_t kLimit = 1024;
    if (text.size() <= kLimit) return std::string(text);
    std::string out(text.substr(0, utf8::floor_boundary(text, kLimit - 3)));
    out += "\u2026";
    return out;
}

// The remainder tests keep the text exact: 1572864 is no whole number of MiB and reads "1536 KiB",
// while 0 fails both lower bounds and reads "0 bytes".
std::string byte_size_text(uint64_t n) {
    if (n >= 1048576 && n % 1048576 == 0) return fmt::format("{} MiB", n / 1048576);
    if (n >= 1024 && n % 1024 == 0) return fmt::format("{} KiB", n / 1024);
    return fmt::format("{} bytes", n);
}

std::string join_comma(const std::vector<std::string>& texts) {
    if (texts.empty()) return "none";
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += texts[i];
    }
    return out;
}

}  // namespace mendrel
