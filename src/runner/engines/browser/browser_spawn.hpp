#pragma once
// Starting Chromium on its two DevTools pipes: the browser reads commands on
// descriptor 3 and writes messages on descriptor 4, and opens no DevTools
// port.

#include <optional>
#include <string>
#include <vector>

#include "platform/path.hpp"
#include "platform/process.hpp"

namespace mendrel::runner {

struct ChromiumSpawn {
    platform::ChildProcess process;
    platform::UniqueFd stderr_read;     // the browser's standard error
    platform::UniqueFd devtools_read;   // messages from the browser
    platform::UniqueFd devtools_write;  // commands to the browser
};

// The browser's own descriptor numbers for the two DevTools pipes.
inline constexpr int kBrowserCommandFd = 3;
inline constexpr int kBrowserMessageFd = 4;

// Starts the browser with "--remote-debugging-pipe" and the io-pipes switch
// in front of `args`, in the working folder `working_dir` (none: ours) with
// TMPDIR set to `temp_dir` (none: as inherited). With `local_service` the
// browser runs as the unprivileged stand-in account. The browser dies with
// the spawning thread. Throws std::system_error.
ChromiumSpawn spawn_chromium_with_pipes(const std::string& executable, const std::vector<std::string>& args,
                                        bool local_service, const std::optional<platform::Path>& working_dir = {},
                                        const std::optional<std::string>& temp_dir = {});

}  // namespace mendrel::runner
