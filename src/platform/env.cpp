#include "platform/env.hpp"

#include <cstdlib>

#include "core/utf8.hpp"

namespace mendrel::platform {

std::optional<std::string> env(const std::string& name) {
    auto v = env_bytes(name);
    if (v && !utf8::valid(*v)) return std::nullopt;
    return v;
}

std::optional<std::string> env_bytes(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

}  // namespace mendrel::platform
