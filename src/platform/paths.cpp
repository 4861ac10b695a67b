#include "platform/paths.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <optional>

namespace mendrel::platform {

namespace {

// An empty value would make both paths relative to the working directory.
std::optional<std::filesystem::path> program_data() {
    const char* v = std::getenv("ProgramData");
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::filesystem::path(v) / "mendrel-agent";
}

}  // namespace

std::filesystem::path default_state_dir() {
    if (auto base = program_data()) return *base;
    return "/var/lib/mendrel-agent";
}

std::filesystem::path default_config_path() {
    if (auto base = program_data()) return *base / "agent.toml";
    return "/etc/mendrel-agent/agent.toml";
}

std::optional<std::string> process_executable_path(uint32_t pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    return exe.string();
}

std::string own_executable_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string("/proc/self/exe");
}

}  // namespace mendrel::platform
