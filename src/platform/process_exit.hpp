#pragma once
// How a process ended, looked at through its pidfd.

#include <sys/types.h>

#include <optional>

#include "platform/process.hpp"

namespace mendrel::platform {

struct ProcessEnd {
    enum class Kind {
        exited,  // it exited; `value` is its status
        killed,  // a signal ended it (with a core dump or not); `value` is the signal
        other,
    };
    Kind kind = Kind::other;
    int value = 0;
};

// How the process behind `pidfd` ended, once it has; none while it runs or
// when it cannot be asked. Looked at, not reaped: its owner reaps it.
std::optional<ProcessEnd> peek_exit(int pidfd);
// The same for a child of this process (none when it has no pidfd).
inline std::optional<ProcessEnd> peek_exit(const ChildProcess& child) {
    if (child.pidfd() < 0) return std::nullopt;
    return peek_exit(child.pidfd());
}

// How a process ended, from the status a wait for it gave.
ProcessEnd decode_wait_status(int status);

// Reaps the child `pid` when it has ended; never waits.
void reap_if_ended(pid_t pid);

// Waits for the child `pid` to end and reaps it: how it ended (exited with
// status 0 when the wait failed).
ProcessEnd wait_exit(pid_t pid);

}  // namespace mendrel::platform
