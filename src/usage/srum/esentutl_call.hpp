#pragma once
// The system's database utility, which copies the live SRUM files and
// recovers a copy. It is started by absolute path from beside the agent's
// own executable, never looked up on a search path.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/path.hpp"

namespace mendrel::usage {

// When a collection's work must be over (the next one is due then).
using Deadline = std::chrono::steady_clock::time_point;

// "mendrel-esentutl" in the folder of the running executable.
platform::Path esentutl_path();

// Runs the utility with `args` and waits for it; throws mendrel::Error
// "esentutl {args}: exit code: {n}{suffix}\n{output}" when it exits with a
// non-zero code; one that cannot be started names the program and where
// it was looked for, with the system's error.
// A run still going at `deadline` is ended: "esentutl {args}: ended at the
// collection's deadline".
void run_esentutl(const std::vector<std::string>& args, std::optional<Deadline> deadline = std::nullopt);
// The same with the program at `program`.
void run_esentutl_at(const platform::Path& program, const std::vector<std::string>& args,
                     std::optional<Deadline> deadline = std::nullopt);

}  // namespace mendrel::usage
