#pragma once
// Default locations of the agent's configuration file and state folder.
//
// When the environment variable ProgramData is set (a Windows-style layout,
// also used by tests), both live in its folder "mendrel-agent"; otherwise
// the configuration is /etc/mendrel-agent/agent.toml and the state folder
// /var/lib/mendrel-agent.

#include <filesystem>

namespace mendrel::platform {

std::filesystem::path default_state_dir();
std::filesystem::path default_config_path();

}  // namespace mendrel::platform
