#include "platform/executable_path.hpp"

#include <filesystem>
#include <system_error>

#include "core/text.hpp"

namespace mendrel::platform {

std::string resolved_executable(std::string_view path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(std::filesystem::path(path), ec);
    if (ec) return std::string(path);
    return resolved.string();
}

bool same_executable(std::string_view a, std::string_view b) {
    if (ascii_lower(a) == ascii_lower(b)) return true;
    return resolved_executable(a) == resolved_executable(b);
}

}  // namespace mendrel::platform
