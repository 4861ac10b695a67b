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
    // "invalid length", "invalid symbol", "non-zero trailing bits" or
    // "invalid padding length".
    std::string what;
    size_t position = 0;

    // "{what} at {position}"
    std::string text() const;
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

std::string encode_base64(std::string_view bytes);

}  // namespace mendrel
