#pragma once
// Bytes that may not be UTF-8 read as text: each maximal invalid sequence
// becomes one U+FFFD, as browsers and most libraries decode.

#include <string>
#include <string_view>

namespace mendrel::utf8 {

std::string lossy(std::string_view bytes);

// Bytes read as UTF-8 when they are, else as Latin-1 (each byte the
// character of its number), as a browser reads an HTTP header value: no
// byte is lost, so nothing in the value hides behind a U+FFFD.
std::string utf8_or_latin1(std::string_view bytes);

}  // namespace mendrel::utf8
