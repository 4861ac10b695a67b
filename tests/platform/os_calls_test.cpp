// The system calls platform makes for the areas above it: /proc memory
// and boot time readings, file locks, how a child ended, the stop signals
// heard.

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fds.hpp"
#include "platform/locks.hpp"
#include "platform/machine.hpp"
#include "platform/proc_memory.hpp"
#include "platform/process.hpp"
#include "platform/process_exit.hpp"
#include "platform/signals.hpp"
#include "support/files.hpp"

namespace mendrel::platform {
namespace {

TEST(ProcMemory, ReadsTheFieldsOfStatmAndStatus) {
    // size resident shared text lib data dt, in pages
    const char* statm = "2500 120 60 10 0 340 0\n";
    EXPECT_EQ(statm_field_bytes(statm, 0, 4096), 2500u * 4096);
    EXPECT_EQ(statm_field_bytes(statm, 1, 4096), 120u * 4096);
    EXPECT_EQ(statm_field_bytes(statm, 5, 4096), 340u * 4096);
    EXPECT_EQ(statm_field_bytes(statm, 9, 4096), 0u);
    EXPECT_EQ(statm_field_bytes("", 1, 4096), 0u);

    struct Case {
        const char* text;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"Name:\tx\nVmPeak:\t  9000 kB\nVmHWM:\t    1234 kB\nVmRSS:\t 1000 kB\n", 1234u * 1024},
        {"VmHWM: 7 kB\n", 7u * 1024},
        // Only a line's start names the field.
        {"Name:\tVmHWM: 99\nVmRSS:\t5 kB\n", 0},
        {"Name:\tx\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(status_peak_bytes(c.text), c.bytes) << c.text;
}

TEST(ProcMemory, ReadsThisProcess) {
    EXPECT_GT(own_resident_bytes(), 0u);
    EXPECT_GT(own_data_bytes(), 0u);
    EXPECT_GE(peak_resident_bytes("/proc/self/status"), own_resident_bytes() / 2);
    EXPECT_EQ(peak_resident_bytes("/proc/self/no-such-file"), 0u);
    EXPECT_GT(process_peak_resident_bytes(::getpid()), 0u);
}

TEST(BootTime, ReadsTheBtimeLineOfStat) {
    struct Case {
        const char* text;
        std::optional<int64_t> ms;
    };
    const Case cases[] = {
        {"cpu  10 0 5 100 0 0 0 0 0 0\nintr 1 2\nctxt 99\nbtime 1766000000\nprocesses 7\n", 1766000000000},
        {"btime 12", 12000},
        // The first btime line holds, even when it does not parse.
        {"btime 5\nbtime 6\n", 5000},
        {"btime x\nbtime 6\n", std::nullopt},
        // Only a line's start names the field.
        {"intr btime 5\n", std::nullopt},
        {"btime_x 5\n", std::nullopt},
        {"btime \n", std::nullopt},
        // Seconds whose milliseconds do not fit.
        {"btime 99999999999999999\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stat_boot_time_ms(c.text), c.ms) << c.text;

    const auto boot = boot_time_ms();
    ASSERT_TRUE(boot.has_value());
    EXPECT_GT(*boot, 0);
}

std::atomic<int> g_heard{0};
extern "C" void note_heard(int number) { g_heard = number; }

TEST(InterruptSignals, SigintAndSigtermReachTheHandlerAndTheProcessGoesOn) {
    platform::handle_interrupt_signals(note_heard);
    for (int number : {SIGINT, SIGTERM}) {
        g_heard = 0;
        ASSERT_EQ(std::raise(number), 0);
        EXPECT_EQ(g_heard.load(), number);
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

TEST(FileLocks, AProbeTellsAHeldLockFromAFreeOne) {
    const mendrel::test::TempFolder folder{"mendrel-locks-"};
    const auto& dir = folder.path;
    const auto file = dir / "lock";
    EXPECT_EQ(probe_file_lock(file), LockProbe::absent);
    {
        UniqueFd held = open_lock_file(file);
        ASSERT_TRUE(held);
        EXPECT_EQ(try_lock_exclusive(held.get()), LockTake::taken);
        // The lock belongs to the open file: a second open here is refused.
        EXPECT_EQ(probe_file_lock(file), LockProbe::held);
        UniqueFd again = open_lock_file(file);
        ASSERT_TRUE(again);
        EXPECT_EQ(try_lock_exclusive(again.get()), LockTake::held);
    }
    EXPECT_EQ(probe_file_lock(file), LockProbe::free);
    // A link is never followed.
    std::filesystem::create_symlink(file, dir / "link");
    EXPECT_FALSE(open_lock_file(dir / "link"));
    EXPECT_EQ(probe_file_lock(dir / "link"), LockProbe::unknown);
}

TEST(ProcessExit, TellsAnExitFromAKillWithoutReaping) {
    struct Case {
        const char* script;
        ProcessEnd::Kind kind;
        int value;
    };
    const Case cases[] = {
        {"exit 3", ProcessEnd::Kind::exited, 3},
        {"exit 0", ProcessEnd::Kind::exited, 0},
        {"kill -9 $$", ProcessEnd::Kind::killed, 9},
    };
    for (const auto& c : cases) {
        SpawnOptions o;
        o.program = "/bin/sh";
        o.args = {"-c", c.script};
        auto spawned = spawn_with_pipes(o);
        const int pidfd = spawned.process.pidfd();
        ASSERT_GE(pidfd, 0);
        // The pidfd turns readable once the process has ended.
        ASSERT_EQ(poll_fd(pidfd, -1).rc, 1);
        auto end = peek_exit(pidfd);
        ASSERT_TRUE(end) << c.script;
        EXPECT_EQ(end->kind, c.kind) << c.script;
        EXPECT_EQ(end->value, c.value) << c.script;
        // Looked at, not reaped: the reap still finds it.
        const pid_t pid = spawned.process.release();
        const ProcessEnd reaped = wait_exit(pid);
        EXPECT_EQ(reaped.kind, c.kind) << c.script;
        EXPECT_EQ(reaped.value, c.value) << c.script;
    }
}

}  // namespace
}  // namespace mendrel::platform
