// What a process and its descendants are doing: the processor time of the
// whole tree (a program whose helper works while it waits is busy), and
// whether the process itself is stopped.

#include "platform/job.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/cpus.hpp"

namespace mendrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcessTree, CountsTheHelpersTimeAndSeesTheProcessStopped) {
    // A parent that waits while its child spins: the parent's own time
    // stays near nothing, the tree's grows.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    // Its own group (set on both sides, whichever runs first), so that the
    // spinning child ends with it.
    ::setpgid(parent, parent);
    if (parent == 0) {
        ::setpgid(0, 0);
        if (::fork() == 0)
            for (;;) {
            }
        for (;;) ::pause();
    }
    std::optional<ProcessTreeState> state;
    do state = process_tree_state(parent);
    while (state && state->cpu < 100ms);
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->stopped);
    const auto own = process_cpu_time(parent);
    ASSERT_TRUE(own);
    EXPECT_LT(*own, state->cpu);

    ASSERT_EQ(::kill(parent, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, WUNTRACED), parent);
    ASSERT_TRUE(WIFSTOPPED(status));
    state = process_tree_state(parent);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->stopped);

    EXPECT_EQ(::kill(-parent, SIGKILL), 0);
    ::waitpid(parent, &status, 0);
    EXPECT_FALSE(process_tree_state(parent));
}

// A stopped descendant is told by the type its arguments give it, as a
// browser's helper processes carry one ("--type=renderer"); one that runs
// again, or has ended, is not.
TEST(ProcessTree, NamesItsStoppedHelpersByTheirType) {
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        ::execl("/bin/sh", "sh", "-c", "kill -STOP $$; exit 0", "sh", "--type=renderer", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, WUNTRACED), helper);
    ASSERT_TRUE(WIFSTOPPED(status));
    auto types = stopped_helper_types(::getpid());
    EXPECT_NE(std::find(types.begin(), types.end(), "renderer"), types.end());

    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    types = stopped_helper_types(::getpid());
    EXPECT_EQ(std::find(types.begin(), types.end(), "renderer"), types.end());
}

// A tree kept from the processor waits for it; one that sleeps waits for
// nothing, however long it is watched.
TEST(ProcessTree, CountsTheTimeItsThreadsWaitedForTheProcessor) {
    // Two spinners on one processor: each waits while the other runs.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    ::setpgid(parent, parent);
    if (parent == 0) {
        ::setpgid(0, 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(0, &one);
        ::sched_setaffinity(0, sizeof one, &one);  // inherited by the child
        ::fork();
        for (;;) {
        }
    }
    std::optional<ProcessTreeState> state;
    do state = process_tree_state(parent);
    while (state && state->waited < 50ms);
    ASSERT_TRUE(state);
    // Each of the two waits, read by its own process alone as well.
    EXPECT_GT(process_waited(parent).value_or(0us), 0us);
    int status = 0;
    EXPECT_EQ(::kill(-parent, SIGKILL), 0);
    ::waitpid(parent, &status, 0);
    EXPECT_FALSE(process_waited(parent));

    // A sleeper: no wait between two readings.
    const pid_t sleeper = ::fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0)
        for (;;) ::pause();
    std::optional<ProcessTreeState> first;
    // Asleep once its state reads so (it may still be starting).
    for (;;) {
        const auto stat = read_proc_stat(sleeper);
        ASSERT_TRUE(stat);
        if (stat->state == 'S') break;
    }
    first = process_tree_state(sleeper);
    const auto second = process_tree_state(sleeper);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->waited, first->waited);
    EXPECT_EQ(::kill(sleeper, SIGKILL), 0);
    ::waitpid(sleeper, &status, 0);
}

}  // namespace
}  // namespace mendrel::platform
