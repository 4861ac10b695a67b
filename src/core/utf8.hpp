#pragma once
// Small UTF-8 helpers shared by the text rules.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel::utf8 {

// Decodes one scalar value at `pos`; returns nothing for an invalid sequence
// (overlong, surrogate, out of range, truncated). Advances `pos` on success.
std::optional<char32_t> decode(std::string_view text, size_t& pos);

// Appends the UTF-8 form of a scalar value.
void append(std::string& out, char32_t c);

// True when the whole text is well-formed UTF-8.
bool valid(std::string_view text);

// The length of the longest prefix of at most `max_bytes` bytes that does not
// split a character.
size_t floor_boundary(std::string_view text, size_t max_bytes);

// Number of scalar values (the text must be valid UTF-8).
size_t count_chars(std::string_view text);

}  // namespace mendrel::utf8
