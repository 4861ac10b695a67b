#include "platform/process_exit.hpp"

#include <sys/wait.h>

namespace mendrel::platform {

namespace {

// waitid's id type for a pidfd (P_PIDFD), which the C library's headers
// may lack.
constexpr int kPidfdId = 3;

}  // namespace

std::optional<ProcessEnd> peek_exit(int pidfd) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(kPidfdId), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
        return std::nullopt;
    switch (info.si_code) {
        case CLD_EXITED: return ProcessEnd{ProcessEnd::Kind::exited, info.si_status};
        case CLD_KILLED:
        case CLD_DUMPED: return ProcessEnd{ProcessEnd::Kind::killed, info.si_status};
        default: return ProcessEnd{ProcessEnd::Kind::other, info.si_status};
    }
}

ProcessEnd wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return decode_wait_status(status);
}

ProcessEnd decode_wait_status(int status) {
    if (WIFSIGNALED(status)) return ProcessEnd{ProcessEnd::Kind::killed, WTERMSIG(status)};
    return ProcessEnd{ProcessEnd::Kind::exited, WEXITSTATUS(status)};
}

void reap_if_ended(pid_t pid) { ::waitpid(pid, nullptr, WNOHANG); }

}  // namespace mendrel::platform
