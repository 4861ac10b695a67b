#include "core/text.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace mendrel {

std::string cut_text(std::string_view text) {
    constexpr size_t kLimit = 1024;
    if (text.size() <= kLimit) return std::string(text);
    std::string out(text.substr(0, utf8::floor_boundary(text, kLimit - 3)));
    out += "\u2026";
    return out;
}

std::string byte_size_text(uint64_t n) {
    if (n >= 1048576 && n % 1048576 == 0) return fmt::format("{} MiB", n / 1048576);
    if (n >= 1024 && n % 1024 == 0) return fmt::format("{} KiB", n / 1024);
    return fmt::format("{} bytes", n);
}

}  // namespace mendrel
