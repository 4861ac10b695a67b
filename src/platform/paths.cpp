#include "platform/paths.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>
#include <system_error>
#include <optional>

#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::platform {

namespace {

// An empty value would make both paths relative to the working directory.
std::optional<std::filesystem::path> program_data() {
    auto v = env_bytes(env_names::kProgramData);
    if (!v || v->empty()) return std::nullopt;
    return std::filesystem::path(*v) / "mendrel-agent";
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

const BrowserInstalls& browser_installs() {
    static const BrowserInstalls installs{
        .chrome = "/opt/google/chrome/chrome",
        .chromium = "/usr/lib/chromium/chromium",
        .chromium_browser = "/usr/lib/chromium-browser/chromium-browser",
        .edge = "/opt/microsoft/msedge/msedge",
    };
    return installs;
}

std::filesystem::path programs_dir() {
    if (auto v = env_bytes(env_names::kProgramFiles)) return *v;
    return "/opt";
}

std::vector<std::filesystem::path> program_search_folders() {
    const std::string path = env_bytes(env_names::kPath).value_or("/usr/bin:/bin");
    std::vector<std::filesystem::path> folders;
    for (std::string_view rest = path; !rest.empty();) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!dir.empty()) folders.emplace_back(dir);
    }
    return folders;
}

std::filesystem::path shared_temp_dir() { return "/tmp"; }

std::filesystem::path temp_dir() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    return ec ? shared_temp_dir() : dir;
}

}  // namespace mendrel::platform
