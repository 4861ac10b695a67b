#pragma once
// Base64 of the standard alphabet with "=" padding, decoded strictly: a
// wrong length, a character outside the alphabet, a wrong padding length and
// non-zero trailing bits are all refused, each with its position.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel {

struct Base64Error {
    enum class Kind { InvalidLength, InvalidSymbol, InvalidPadding, TrailingBits };
    Kind kind = Kind::InvalidSymbol;
    size_t position = 0;
    // For an invalid symbol: where the first symbol outside the alphabet
    // stands when "=" counts as outside it before the final padding (so a
    // "=" in the middle is the fault, not what follows it). For trailing
    // bits: the last data symbol. Else `position`.
    size_t symbol_position = 0;
    unsigned char symbol = 0;  // the byte at symbol_position

    // "{what} at {position}": "invalid length", "invalid symbol",
    // "invalid padding length" or "non-zero trailing bits".
    std::string text() const;
    // The same fault worded "Invalid symbol {byte}, offset {n}.", "Invalid
    // padding" (any length or padding fault) or "Invalid last symbol {byte},
    // offset {n}.".
    std::string offset_text() const;
    bool operator==(const Base64Error&) const = default;
};

// The decoded bytes, or the first fault found. Empty text decodes to empty.
// Faults are looked for in this order: a symbol outside the alphabet (or
// after the padding), the padding, the length, the trailing bits.
struct Base64Result {
    std::string bytes;
    std::optional<Base64Error> error;
    bool ok() const { return !error.has_value(); }
};
Base64Result decode_base64(std::string_view text);

// The same after dropping ASCII white space (blank, tab, line feed, form
// feed, carriage return; not vertical tab), as base64 broken over lines is
// given; positions count in the text without it.
Base64Result decode_base64_spaced(std::string_view text);

std::string encode_base64(std::string_view bytes);

}  // namespace mendrel
