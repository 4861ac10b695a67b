#pragma once
// Bytes that may not be UTF-8 read as text: each maximal invalid sequence
// becomes one U+FFFD, as browsers and most libraries decode.

#include <string>
#include <string_view>

namespace mendrel::utf8 {

std::string lossy(std::string_view bytes);

}  // namespace mendrel::utf8
