#include "platform/env.hpp"

#include <cstdlib>
#include <string_view>

#include <unistd.h>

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

std::map<std::string, std::string> env_with_prefix(const std::string& prefix) {
    std::map<std::string, std::string> out;
    for (char** at = environ; at && *at; ++at) {
        const std::string_view entry(*at);
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos || !entry.substr(0, equals).starts_with(prefix)) continue;
        std::string value(entry.substr(equals + 1));
        if (utf8::valid(value)) out.emplace(entry.substr(0, equals), std::move(value));
    }
    return out;
}

}  // namespace mendrel::platform
