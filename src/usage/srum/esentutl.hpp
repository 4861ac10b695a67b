#pragma once
// The system's database utility, which copies the live SRUM files and
// recovers a copy. It is started by absolute path from beside the agent's
// own executable, never looked up on a search path.

#include <filesystem>
#include <string>
#include <vector>

namespace mendrel::usage {

// "mendrel-esentutl" in the folder of the running executable.
std::filesystem::path esentutl_path();

// Runs the utility with `args` and waits for it; throws mendrel::Error
// "esentutl {args}: exit code: {n}{suffix}\n{output}" when it exits with a
// non-zero code, or the system error when it cannot be started.
void run_esentutl(const std::vector<std::string>& args);

}  // namespace mendrel::usage
