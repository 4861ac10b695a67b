// The system calls platform makes for the areas above it: /proc memory
// and boot time readings, freed memory given back, file locks, how a child ended, the stop signals
// heard, and the values or errors descriptor and file calls answer with.

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/allocator.hpp"
#include "platform/fds.hpp"
#include "platform/fs.hpp"
#include "platform/locks.hpp"
#include "platform/machine.hpp"
#include "platform/proc_memory.hpp"
#include "platform/process.hpp"
#include "platform/process_exit.hpp"
#include "platform/signals.hpp"
#include "support/files.hpp"

namespace mendrel::platform {
namespace {

TEST(Allocator, FreedBlocksBetweenHeldOnesGoBackToTheSystemWhenAsked) {
    // 64 MiB of blocks a burst made and freed, a small block still held
    // after each: the allocator alone keeps every page of it.
    constexpr size_t kBlock = 16000, kBlocks = 4096, kMiB = 1 << 20;
    std::vector<std::unique_ptr<char[]>> burst, held;
    burst.reserve(kBlocks);
    held.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) {
        burst.push_back(std::make_unique<char[]>(kBlock));
        std::memset(burst.back().get(), 1, kBlock);
        held.push_back(std::make_unique<char[]>(16));
    }
    const uint64_t full = own_resident_bytes();
    burst.clear();
    give_back_free_memory();
    EXPECT_LT(own_resident_bytes() + 32 * kMiB, full);
    // What is still held stays as it was.
    for (auto& block : held) block[0] = 'x';
    EXPECT_EQ(held.back()[0], 'x');
}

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
        auto opened = open_lock_file(file);
        ASSERT_TRUE(opened.ok());
        UniqueFd held = std::move(opened).value();
        EXPECT_EQ(try_lock_exclusive(held.get()), LockTake::taken);
        // The lock belongs to the open file: a second open here is refused.
        EXPECT_EQ(probe_file_lock(file), LockProbe::held);
        auto reopened = open_lock_file(file);
        ASSERT_TRUE(reopened.ok());
        UniqueFd again = std::move(reopened).value();
        EXPECT_EQ(try_lock_exclusive(again.get()), LockTake::held);
    }
    EXPECT_EQ(probe_file_lock(file), LockProbe::free);
    // A link is never followed.
    std::filesystem::create_symlink(file, dir / "link");
    EXPECT_FALSE(open_lock_file(dir / "link").ok());
    EXPECT_EQ(probe_file_lock(dir / "link"), LockProbe::unknown);
}

// Descriptor and file calls answer with a value or the system's error,
// whose text is the one the areas above show.
TEST(OsResults, DescriptorCallsAnswerWithAValueOrTheSystemsError) {
    ignore_sigpipe();
    auto pipe = make_nonblocking_pipe();
    ASSERT_TRUE(pipe.ok());
    auto& [read_end, write_end] = pipe.value();
    auto wrote = write_some(write_end.get(), "abc", 3);
    ASSERT_TRUE(wrote.ok());
    EXPECT_EQ(wrote.value(), 3u);
    char buf[8];
    auto read = read_some(read_end.get(), buf, sizeof buf);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(std::string(buf, read.value()), "abc");
    // Nothing waits on a non-blocking pipe.
    read = read_some(read_end.get(), buf, sizeof buf);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().would_block());
    const auto idle = poll_fd(read_end.get(), 0);
    ASSERT_TRUE(idle.ok());
    EXPECT_FALSE(idle.value().ready);
    // The reader gone, a write fails with the system's word for it.
    EXPECT_TRUE(close_fd(std::move(read_end)).ok());
    wrote = write_some(write_end.get(), "x", 1);
    ASSERT_FALSE(wrote.ok());
    EXPECT_EQ(wrote.error().text(), "Broken pipe (os error 32)");
    EXPECT_EQ(wrote.error().system_text(), "Broken pipe");
    EXPECT_EQ(wrote.error().error("writing").display(), "writing: Broken pipe (os error 32)");
    EXPECT_FALSE(wrote.error().would_block());
}

TEST(OsResults, FileCallsTellWhatWasThereFromWhatWasNot) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("os-results-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(make_private_dir(dir).ok());
    const auto again = make_private_dir(dir);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().exists());
    EXPECT_FALSE(again.error().not_found());

    const auto missing = open_for_reading(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().not_found());
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
    EXPECT_FALSE(path_facts(dir / "missing").ok());
    EXPECT_TRUE(remove_file(dir / "missing").error().not_found());

    ASSERT_TRUE(write_plain_file(dir / "file", "content", 0600).ok());
    const auto facts = path_facts(dir / "file");
    ASSERT_TRUE(facts.ok());
    EXPECT_EQ(facts.value().size, 7u);
    EXPECT_FALSE(facts.value().is_dir);
    // A link there is refused, not written through.
    std::filesystem::create_symlink(dir / "file", dir / "link");
    EXPECT_FALSE(write_plain_file(dir / "link", "other", 0600, true).ok());
    EXPECT_EQ(read_file(dir / "file"), "content");
    ASSERT_TRUE(rename_path(dir / "file", dir / "moved").ok());
    EXPECT_TRUE(remove_file(dir / "moved").ok());
    std::filesystem::remove_all(dir);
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
        const auto ready = poll_fd(pidfd, -1);
        ASSERT_TRUE(ready.ok() && ready.value().ready);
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
