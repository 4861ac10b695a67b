#pragma once
// How many processors this process may run on, and the processor time a
// process has used.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace mendrel::platform {

// The processors of the process's affinity (a process pinned to two cores
// of eight counts two), at least 1. MENDREL_SIM_CORES, a positive number,
// stands in for the machine's answer, so that tests see the same machine
// wherever they run.
uint32_t usable_cores();

// The processor time (user and system) used so far by process `pid`; none
// when it cannot be read (the process is gone).
std::optional<std::chrono::milliseconds> process_cpu_time(pid_t pid);

}  // namespace mendrel::platform
