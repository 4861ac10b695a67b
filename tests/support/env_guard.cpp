/*
 * Records a variable's previous state before each change and puts the states back on destruction.
 */
#include "support/env_guard.hpp"

#include <cstdlib>

namespace mendrel::test {

EnvGuard::EnvGuard(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) set(name, value);
}

EnvGuard::~EnvGuard() {
    // Newest first, so a variable set twice ends at its first state: with A=1 set to 2 and then 3,
    // this restores 2, then 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

void EnvGuard::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // Copied before the change below, which may invalidate the pointer; nullopt marks a variable
    // that was unset, as distinct from empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

std::initializer_list<std::pair<std::string, std::optional<std::string>>> no_proxy_env() {
    // Static because an initializer_list does not own its elements: the returned copy points at
    // this array.
    static const std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars = {
        {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
        {"http_proxy", std::nullopt},  {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt},
    };
    return vars;
}

}  // namespace mendrel::test
