#pragma once
// How many processors this process may run on, and the processor time a
// process has used.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace mendrel::platform {

// Where the process's control group is found: the kernel's own files, or
// stand-ins a test writes.
struct CgroupFiles {
    // Its lines "<id>:<controllers>:<path>"; the cgroup v2 one reads "0::<path>".
    std::filesystem::path self_cgroup = "/proc/self/cgroup";
    // The mount table, where the cgroup2 file system and the v1 `cpu`
    // hierarchy are found.
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
};

// The processors the quotas of the process's control group and of every
// group above it allow, the smallest: the cgroup v2 `cpu.max` quotas and,
// on a host with the v1 `cpu` hierarchy (a container on such a host is
// limited there), its `cpu.cfs_quota_us` quotas; each the quota over its
// period, rounded up, at least 1. None when no group limits it ("max",
// "-1"), when there is no such hierarchy, or when a file cannot be read or
// makes no sense (a limit it cannot read is no limit).
std::optional<uint32_t> cgroup_processors(const CgroupFiles& files = {});

// The `cpu.max` limit of the control group whose folder is `group`, as
// above; none when the folder has no such file or its text is no limit.
std::optional<uint32_t> cpu_max_processors(const std::filesystem::path& group);

// The cgroup v1 limit of the `cpu` group whose folder is `group`: its
// `cpu.cfs_quota_us` over its `cpu.cfs_period_us`; none when either file is
// missing or the quota is "-1" or no number.
std::optional<uint32_t> cfs_quota_processors(const std::filesystem::path& group);

// The processors this process may use: those of its affinity (a process
// pinned to two cores of eight counts two), or fewer when its control
// group's quota allows fewer (a container given two processors of eight
// counts two), at least 1. MENDREL_SIM_CORES, a positive number, stands in
// for the machine's answer, so that tests see the same machine wherever
// they run. Every pool of threads is sized from it.
uint32_t usable_processors();
// The same, with the control group found from `files`.
uint32_t usable_processors(const CgroupFiles& files);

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
