// Processes held through a pidfd: a signal reaches the process that was
// found, never another that took its id after it ended.

#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/job.hpp"
#include "support/held_process.hpp"

namespace mendrel::test {
namespace {

// A child that waits for signals (or, `busy`, runs without end) until one
// ends it; with `pid`, it gets that id (free, as the id of a child reaped a
// moment ago is).
pid_t start_waiting_child(std::optional<pid_t> pid = std::nullopt, bool busy = false) {
    clone_args args;
    std::memset(&args, 0, sizeof args);
    args.exit_signal = SIGCHLD;
    pid_t wanted = pid.value_or(0);
    if (pid) {
        args.set_tid = reinterpret_cast<uintptr_t>(&wanted);
        args.set_tid_size = 1;
    }
    const long child = ::syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) {
        if (busy)
            for (;;) {
            }
        for (;;) ::pause();
    }
    return static_cast<pid_t>(child);
}

char state_of(pid_t pid) {
    const auto stat = platform::read_proc_stat(pid);
    return stat ? stat->state : '-';
}

// Waits for the child's next change (stopped, resumed or ended), as its
// parent is told of it.
int next_change(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WUNTRACED | WCONTINUED), pid) << std::strerror(errno);
    return status;
}

TEST(HeldProcess, SignalsReachTheProcessFoundAndNoOtherThatTookItsId) {
    struct Case {
        const char* name;
        bool ended;        // the held process ended and was reaped before the signals
        bool id_reused;    // then another process took its id
        bool busy = false;  // it runs on the processor rather than waiting
    };
    const Case cases[] = {
        {"waiting", false, false},
        {"running on the processor", false, false, true},
        {"ended", true, false},
        {"ended, its id taken by another process", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = start_waiting_child(std::nullopt, c.busy);
        ASSERT_GT(pid, 0) << std::strerror(errno);
        auto held = HeldProcess::find(pid);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->pid(), pid);
        EXPECT_TRUE(held->running());
        EXPECT_FALSE(held->reaped());
        if (!c.ended) {
            // Stopped once stop() returns, not merely asked to stop.
            ASSERT_TRUE(held->stop());
            EXPECT_EQ(state_of(pid), 'T');
            EXPECT_TRUE(WIFSTOPPED(next_change(pid)));
            ASSERT_TRUE(held->signal(SIGCONT));
            EXPECT_TRUE(WIFCONTINUED(next_change(pid)));
            ASSERT_TRUE(held->signal(SIGKILL));
            EXPECT_TRUE(held->ended_within(std::chrono::seconds(30)));
            EXPECT_FALSE(held->running());
            EXPECT_FALSE(held->reaped());  // a zombie until its parent reaps it
            EXPECT_TRUE(WIFSIGNALED(next_change(pid)));
            EXPECT_TRUE(held->reaped());
            continue;
        }
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_TRUE(WIFSIGNALED(next_change(pid)));
        EXPECT_FALSE(held->running());
        EXPECT_TRUE(held->reaped());
        std::optional<pid_t> other;
        if (c.id_reused) {
            other = start_waiting_child(pid);
            ASSERT_EQ(other, pid) << std::strerror(errno);
        }
        // Nothing is signalled: the held process is gone, and the one with
        // its id now is another.
        for (int signal : {SIGSTOP, SIGCONT, SIGKILL}) EXPECT_FALSE(held->signal(signal)) << signal;
        EXPECT_FALSE(held->stop());
        if (other) {
            // The other process was neither stopped nor ended.
            int status = 0;
            EXPECT_EQ(::waitpid(*other, &status, WNOHANG | WUNTRACED | WCONTINUED), 0);
            EXPECT_FALSE(HeldProcess::find(*other, "no such program"));
            auto now = HeldProcess::find(*other);
            ASSERT_TRUE(now);
            EXPECT_TRUE(now->signal(SIGKILL));
            EXPECT_TRUE(WIFSIGNALED(next_change(*other)));
        }
    }
}

// Found by its command line, read once the pidfd holds the process; a
// process of another program, or none, is not held.
TEST(HeldProcess, IsHeldOnlyWhenItsCommandLineMatches) {
    const pid_t pid = start_waiting_child();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(HeldProcess::find(pid));
    EXPECT_FALSE(HeldProcess::find(pid, "--type=renderer"));
    EXPECT_FALSE(HeldProcess::find(0));
    EXPECT_FALSE(HeldProcess::find(-1));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(next_change(pid)));
    EXPECT_FALSE(HeldProcess::find(pid));
}

// Held processes gathered on one thread, signalled and ended on another:
// each held once, those that ended left alone, and the kill counts only
// those that still ran.
TEST(HeldProcesses, StopsResumesAndKillsWhatItHolds) {
    const pid_t a = start_waiting_child();
    const pid_t b = start_waiting_child();
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    HeldProcesses held;
    EXPECT_TRUE(held.empty());
    ASSERT_TRUE(held.hold_and_signal(a, "", SIGSTOP));
    ASSERT_TRUE(held.hold_and_signal(a, "", SIGSTOP));  // held already: signalled again, not held twice
    ASSERT_TRUE(held.hold(b));
    EXPECT_FALSE(held.hold_and_signal(0, "", SIGSTOP));
    EXPECT_EQ(held.pids(), (std::vector<pid_t>{a, b}));
    EXPECT_TRUE(WIFSTOPPED(next_change(a)));
    held.signal_all(SIGCONT);
    EXPECT_TRUE(WIFCONTINUED(next_change(a)));
    ASSERT_EQ(::kill(b, SIGKILL), 0);
    EXPECT_TRUE(WIFSIGNALED(next_change(b)));
    EXPECT_EQ(held.kill_running(), 1u);
    EXPECT_TRUE(WIFSIGNALED(next_change(a)));
    EXPECT_EQ(held.kill_running(), 0u);
}

}  // namespace
}  // namespace mendrel::test
