#pragma once
// Small text rules shared by every area: trimming, cutting, sizes as text.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel {

// Blank, tab, line feed, carriage return, form feed and vertical tab.
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

constexpr std::string_view trim_ascii_space(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

// ASCII letters lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

// The value of a hexadecimal digit, or -1.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes %XX escapes (a "%" not followed by two hex digits stays as it is);
// with `plus_is_space`, "+" becomes a blank as in form values.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode_space(std::string_view text);
// The same, as a string of its own.
inline std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

// The one rule for shortening long texts in evidence: a text of at most
// 1024 bytes stays; a longer one keeps the bytes before the last character
// boundary at or below byte 1021 and gets "…", so it ends at most 1024
// bytes long.
std::string cut_text(std::string_view text);

// A byte count as people read it: whole MiB, else whole KiB, else bytes
// ("2 MiB", "512 KiB", "1000 bytes").
std::string byte_size_text(uint64_t bytes);

// "none" for no texts, else the texts joined by ", ".
std::string join_comma(const std::vector<std::string>& texts);

}  // namespace mendrel
