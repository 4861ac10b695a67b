#pragma once
// A job of processes as this platform keeps one: the process group of a
// started program together with every process descended from it. The
// owner becomes a child subreaper, so a descendant that leaves the group
// and loses its parent is reparented to the owner and still found by its
// parent links; ending the job kills every member through a pidfd opened
// after the member's start time was matched, never by a bare pid.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace mendrel::platform {

// A process as /proc shows it now.
struct ProcStat {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgid = 0;
    uint64_t start = 0;  // start time in clock ticks since boot
    char state = '?';    // 'Z' once it has ended and waits to be reaped
    uint64_t cpu_ticks = 0;  // processor time used, user and system, in clock ticks
};
std::optional<ProcStat> read_proc_stat(pid_t pid);

// The process `pid` and its descendants (by parent links, now): the
// processor time they have used so far, and whether `pid` itself is
// stopped (by a signal or a tracer). None when `pid` is gone. A program
// whose work is done by helper processes (a browser's GPU and page
// processes) is busy while they are, though its own process sits idle.
// `waited` is the time the tree's threads have spent ready to run but kept
// off the processor by others: a tree that sits still (stopped, or waiting
// on nothing that comes) waits for no processor, while one starved by a
// loaded machine does, though it may get no processor time at all.
struct ProcessTreeState {
    std::chrono::milliseconds cpu{0};
    std::chrono::microseconds waited{0};
    bool stopped = false;
};
std::optional<ProcessTreeState> process_tree_state(pid_t pid);

// The time the threads of the process `pid` alone have spent ready to run
// but kept off the processor; none when it is gone.
std::optional<std::chrono::microseconds> process_waited(pid_t pid);

// The `--type=` of each descendant of `pid` that is stopped (by a signal
// or a tracer), as a browser names its helper processes ("gpu-process",
// "renderer"); "" for a stopped descendant with no such argument.
std::vector<std::string> stopped_helper_types(pid_t pid);

// A pidfd of `pid` opened only when its start time is still `start`.
UniqueFd open_matching_pidfd(pid_t pid, uint64_t start);

class ProcessJob {
public:
    // The job of the program `root` (already in its own process group);
    // none when the owner cannot become a child subreaper or the root is
    // gone. The error number of the failure is given in `error`.
    static std::optional<ProcessJob> create(pid_t root, int& error);

    pid_t root() const { return root_; }
    // The members now: the group, every descendant by parent links, and
    // the owner's children born since the job began; at most `max`, the
    // root first.
    std::vector<pid_t> process_ids(size_t max = SIZE_MAX);
    // Kills every member (and anything they start meanwhile).
    void kill_all();

private:
    ProcessJob(pid_t root, uint64_t root_start, std::set<std::pair<pid_t, uint64_t>> before)
        : root_(root), root_start_(root_start), before_(std::move(before)) {}
    std::vector<ProcStat> members();

    pid_t root_ = 0;
    uint64_t root_start_ = 0;
    // The owner's children when the job began: never members.
    std::set<std::pair<pid_t, uint64_t>> before_;
    // Members seen so far (pid, start), so they stay members after their
    // parent ends.
    std::set<std::pair<pid_t, uint64_t>> known_;
};

}  // namespace mendrel::platform
