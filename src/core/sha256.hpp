#pragma once
// SHA-256 digests as lower-case hexadecimal text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mendrel {

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace mendrel
