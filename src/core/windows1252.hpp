#pragma once
// Windows-1252, the Western code page, as ICU's converter reads it: what
// browsers make of the labels windows-1252 and iso-8859-1 alike, and what
// PDF's WinAnsiEncoding is. It is Latin-1 but for the bytes 0x80 to 0x9F,
// which hold the euro sign, typographic quotes and the like instead of C1
// controls.

#include <optional>

namespace mendrel::windows1252 {

// The character of a byte, as the WHATWG decoder reads it: the five bytes
// the code page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for
// the C1 control of their number.
char32_t decode(unsigned char byte);

// Whether the code page gives the byte a character of its own: false for
// the five unassigned bytes.
bool assigns(unsigned char byte);

// The byte that holds a character, as the WHATWG encoder writes it (the
// five C1 controls of the unassigned bytes included); none for a
// character the code page lacks.
std::optional<unsigned char> encode(char32_t c);

}  // namespace mendrel::windows1252
