#pragma once
// This machine and this process as the system names them.

#include <sys/types.h>

#include <optional>
#include <string>

namespace mendrel::platform {

// The machine's hardware name ("x86_64"); none when it cannot be had.
std::optional<std::string> machine_arch();
// The machine's host name, as the system's bytes; none when it cannot be
// had.
std::optional<std::string> host_name();

// This process's id.
pid_t own_pid();

// Ends this process at once with `status`: no exit handlers, no static
// destructors, no buffer the C library holds is flushed.
[[noreturn]] void exit_now(int status);

}  // namespace mendrel::platform
