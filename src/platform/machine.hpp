#pragma once
// This machine and this process as the system names them.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendrel::platform {

// The machine's hardware name ("x86_64"); none when it cannot be had.
std::optional<std::string> machine_arch();
// The machine's host name, as the system's bytes; none when it cannot be
// had.
std::optional<std::string> host_name();

// When the machine last booted, Unix milliseconds (btime of /proc/stat);
// none when it cannot be read.
std::optional<int64_t> boot_time_ms();
// The boot time a /proc/stat text gives (its first "btime" line), Unix
// milliseconds; none when it gives none.
std::optional<int64_t> stat_boot_time_ms(std::string_view stat);

// This process's id.
pid_t own_pid();

// Ends this process at once with `status`: no exit handlers, no static
// destructors, no buffer the C library holds is flushed.
[[noreturn]] void exit_now(int status);

}  // namespace mendrel::platform
