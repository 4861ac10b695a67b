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

// A clock of the processor time a process has used.
class CpuClock {
public:
    // The clock of the process `pid`; none when it cannot be had.
    static std::optional<CpuClock> of_process(pid_t pid);
    // The time used so far; zero when the clock cannot be read.
    std::chrono::nanoseconds now() const;

private:
    explicit CpuClock(int id) : id_(id) {}
    int id_ = 0;
};

// The processor time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time();

// Limits this process's data segment (RLIMIT_DATA) to `bytes`, or to its
// hard limit when that is lower.
void set_own_data_limit(uint64_t bytes);

}  // namespace mendrel::platform
