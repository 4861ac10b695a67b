#include "agent/usage/schedule.hpp"

#include <string>

#include "core/sha256.hpp"
#include "core/text.hpp"

namespace mendrel {

Duration schedule_offset(std::string_view first, std::string_view second, Duration period) {
    std::string input(first);
    input.push_back('\0');
    input.append(second);
    const std::string hex = sha256_hex(input);
    uint64_t n = 0;
    for (size_t i = 0; i < 16; ++i) n = (n << 4) | static_cast<uint64_t>(hex_digit_value(hex[i]));
    uint64_t ms = period.secs == 0 ? 1000 : period.as_millis();
    uint64_t offset = n % ms;
    return Duration{offset / 1000, static_cast<uint32_t>((offset % 1000) * 1'000'000)};
}

}  // namespace mendrel
