#pragma once
// The `install` and `uninstall` commands: the agent as the service
// "mendrel-agent" of this machine, its executable in the install folder,
// its protected state folder with the enrollment token and agent.toml,
// autologon of the desktop account, and the machine Path entry.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/cli.hpp"
#include "agent/config_file.hpp"
#include "platform/path.hpp"
#include "platform/process.hpp"

namespace mendrel::agent {

// Where the commands write and what they wait with; the console's by
// default.
struct InstallIo {
    std::function<void(std::string_view)> out;  // one line, without its line feed
    std::function<void(std::string_view)> err;
    std::function<void(std::chrono::milliseconds)> sleep;
    // The running executable (what install copies).
    std::function<platform::Path()> current_exe;
    // Where prompts read; none: the standard input.
    std::shared_ptr<const platform::UniqueFd> input;
};

InstallIo console_install_io();

// Throws mendrel::Error; what was done before a failure stays done.
void install_service(const InstallArgs& args, const InstallIo& io);
void uninstall_service(bool purge, const InstallIo& io);

// The agent.toml settings that install writes for these options (none: the
// `--desktop-apps` refusal applies).
FileConfig install_file_config(const InstallArgs& args, const platform::Path& token_file);

}  // namespace mendrel::agent
