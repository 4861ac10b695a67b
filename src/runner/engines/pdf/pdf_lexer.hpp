#pragma once
// The lexical rules every part of the PDF reader uses: byte classes,
// white space with comments, digit runs, names, literal and hexadecimal
// strings.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel::runner::pdf {

// The five white-space bytes (NUL is not one).
constexpr bool is_whitespace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }

constexpr bool is_delimiter(unsigned char c) {
    return is_whitespace(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
           c == ']' || c == '{' || c == '}';
}

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// True at the end of the data or before a delimiter.
inline bool at_delimiter(std::string_view b, size_t pos) {
    return pos >= b.size() || is_delimiter(static_cast<unsigned char>(b[pos]));
}

// Past white space and comments, in any mix.
size_t skip_whitespace(std::string_view b, size_t pos);

// A run of at least one digit as an unsigned 32-bit number; none when there
// is no digit or the run does not fit. On success `pos` is after the run.
std::optional<uint32_t> read_u32(std::string_view b, size_t& pos);

// The end of a name token starting at `pos` (just after its "/"): the next
// delimiter or the end.
size_t name_end(std::string_view b, size_t pos);

// A literal string at its "(": its bytes with escapes resolved, and the
// offset after its closing parenthesis (the end when unterminated).
struct LiteralString {
    std::string bytes;
    size_t end = 0;
};
LiteralString read_literal_string(std::string_view b, size_t pos);

// The end of the literal string at `pos`, without its bytes.
size_t skip_literal_string(std::string_view b, size_t pos);

// A "<...>" token: pairs of hex digits, white space skipped, an odd last
// digit padded with 0; none for any other byte.
std::optional<std::string> decode_hex_token(std::string_view token);

// Hex digits up to the first ">" (or the end) paired into bytes, every other
// byte passed over; `end` gets the offset of that ">" (or the end).
std::string lenient_hex_bytes(std::string_view b, size_t pos, size_t* end = nullptr);

}  // namespace mendrel::runner::pdf
