#pragma once
// Default locations of the agent's configuration file and state folder.
//
// When the environment variable ProgramData is set (a Windows-style layout,
// also used by tests), both live in its folder "mendrel-agent"; otherwise
// the configuration is /etc/mendrel-agent/agent.toml and the state folder
// /var/lib/mendrel-agent.

#include <filesystem>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mendrel::platform {

std::filesystem::path default_state_dir();
std::filesystem::path default_config_path();

// The path of the executable the process `pid` runs; none when it cannot
// be read.
std::optional<std::string> process_executable_path(uint32_t pid);

// The running executable's own path ("/proc/self/exe" when it cannot be
// read).
std::string own_executable_path();

// The folder programs are installed in: ProgramFiles when set (a
// Windows-style layout, also used by tests), else "/opt".
std::filesystem::path programs_dir();

// The folders searched for a program named without a folder, in order
// (PATH, else the system's default), empty entries left out.
std::vector<std::filesystem::path> program_search_folders();

// Where the system's packages install the browsers the agent can drive.
struct BrowserInstalls {
    std::string chrome;            // Google Chrome's package
    std::string chromium;          // Debian's Chromium: its real binary, not the wrapper script on PATH
    std::string chromium_browser;  // the older Chromium packages' name
    std::string edge;              // Microsoft Edge's package
};
const BrowserInstalls& browser_installs();

// The folder every account shares for temporary files ("/tmp").
std::filesystem::path shared_temp_dir();

// The process's own folder for temporary files (TMPDIR), else the shared
// one.
std::filesystem::path temp_dir();

}  // namespace mendrel::platform
