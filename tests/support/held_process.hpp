#pragma once
// A process that another program started (a browser's renderer, an agent's
// desktop worker), held by the test through a pidfd opened when the test
// found it. Every signal goes through the pidfd, so it reaches that process
// or, once the process has ended, nothing at all. A bare pid kept until
// later may by then name another process (ids wrap within a minute on a
// busy machine), and a stop, resume or kill sent to it would land there:
// on another test's worker or browser, say.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace mendrel::test {

class HeldProcess {
public:
    // The process that has `pid` now, when its command line contains
    // `command_part` (read once the pidfd is open, so it is surely the
    // held process's own); none when no process runs with that id or it is
    // another program.
    static std::optional<HeldProcess> find(pid_t pid, std::string_view command_part = {});

    pid_t pid() const { return pid_; }
    // Sends `signal` to the held process; false once it has ended.
    bool signal(int signal) const;
    // Stops the process (SIGSTOP) and returns once every thread of it has
    // stopped: the kill only asks for the stop, which the thread it wakes
    // carries out when it next runs, and until then the others go on (a
    // busy machine may not run it for a while). False when it ended first.
    bool stop() const;
    // True until the process has ended (a zombie has ended).
    bool running() const;
    // True when the process has ended or ends within `limit`.
    bool ended_within(std::chrono::milliseconds limit) const;
    // For a child of this process: true once it has ended and was reaped.
    bool reaped() const;

private:
    HeldProcess(pid_t pid, platform::UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}

    pid_t pid_ = 0;
    platform::UniqueFd fd_;
};

// Stops a child of this process (whose id names no other process until it
// is reaped) as HeldProcess::stop does; false when it is not there or ended
// first.
bool stop_child(pid_t pid);

// Held processes gathered on one thread (a test server's handler, say) and
// signalled on another.
class HeldProcesses {
public:
    // Holds the process as HeldProcess::find does; true when it was found.
    // A process held already is not held twice.
    bool hold(pid_t pid, std::string_view command_part = {});
    // The same, and sends it `signal`; true when it was found and signalled.
    bool hold_and_signal(pid_t pid, std::string_view command_part, int signal);
    // The same, and stops it as HeldProcess::stop does; true when it was
    // found and stopped.
    bool hold_and_stop(pid_t pid, std::string_view command_part);
    // Sends `signal` to every held process that still runs.
    void signal_all(int signal);
    // Stops every held process that still runs, as HeldProcess::stop does.
    void stop_all();
    // Kills every held process that still runs; gives how many did.
    size_t kill_running();
    bool empty() const;
    std::vector<pid_t> pids() const;

private:
    HeldProcess* held_locked(pid_t pid, std::string_view command_part);

    mutable std::mutex mutex_;
    std::vector<HeldProcess> held_;
};

}  // namespace mendrel::test
