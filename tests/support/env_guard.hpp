#pragma once
// Sets or clears environment variables for one test and restores them.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mendrel::test {

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every proxy variable cleared.
std::initializer_list<std::pair<std::string, std::optional<std::string>>> no_proxy_env();

}  // namespace mendrel::test
