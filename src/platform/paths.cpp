#include "platform/paths.hpp"

#include <cstdlib>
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

}  // namespace mendrel::platform
