#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/error.hpp"
#include "support/files.hpp"

using namespace mendrel;
using namespace mendrel::platform;
namespace fs = std::filesystem;

namespace {

class AtomicWrite : public ::testing::Test {
protected:
    mendrel::test::TempFolder folder{"mendrel-fs-"};
    const fs::path dir = folder.path;
};

using mendrel::test::slurp;

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

AtomicWriteStep g_stop_after;
void stop_here(AtomicWriteStep step) {
    if (step == g_stop_after) ::raise(SIGKILL);
}

AtomicWriteStep g_fail_after;
void fail_here(AtomicWriteStep step) {
    if (step == g_fail_after) throw Error("No space left on device (os error 28)");
}

}  // namespace

// A write that fails part way, as on a full disk, leaves the target as it
// was and nothing of itself.
TEST_F(AtomicWrite, FailedWriteLeavesNothingOfItself) {
    auto target = dir / "result.json";
    write_file_atomic(target, "old");
    for (auto step : {AtomicWriteStep::Created, AtomicWriteStep::Protected, AtomicWriteStep::Written,
                      AtomicWriteStep::Flushed, AtomicWriteStep::Closed}) {
        g_fail_after = step;
        EXPECT_THROW(write_file_atomic(target, std::string(100000, 'n'), {}, fail_here), Error);
        EXPECT_EQ(slurp(target), "old") << static_cast<int>(step);
        EXPECT_FALSE(fs::exists(dir / "result.json.tmp")) << static_cast<int>(step);
    }
}

TEST_F(AtomicWrite, CreatesFolderChainOwnerOnly) {
    auto target = dir / "a" / "b" / "state.json";
    write_file_atomic(target, "{\"x\":1}");
    EXPECT_EQ(slurp(target), "{\"x\":1}");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "state.json.tmp"));
}

TEST_F(AtomicWrite, ReplacesAndTightensAnOldTarget) {
    auto target = dir / "config.json";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0644);
    std::ofstream(dir / "config.json.tmp") << "leftover of a crash";
    ::chmod((dir / "config.json.tmp").c_str(), 0666);
    write_file_atomic(target, "");
    EXPECT_EQ(slurp(target), "");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

TEST_F(AtomicWrite, FailedRenameKeepsTheTarget) {
    auto target = dir / "entry.json";
    fs::create_directories(target / "inside");  // a folder in the target's place
    EXPECT_THROW(write_file_atomic(target, "new"), Error);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_FALSE(fs::exists(dir / "entry.json.tmp")) << "a failed write leaves nothing of itself";
    // A parent that is a file fails before anything is written.
    std::ofstream(dir / "file") << "x";
    try {
        write_file_atomic(dir / "file" / "state.json", "y");
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(e.display().find("(os error 20)"), std::string::npos) << e.display();
    }
}

// A writer killed between any two steps leaves the old target whole; the next
// write succeeds over its leftover.
TEST_F(AtomicWrite, KilledWriterNeverTearsTheTarget) {
    auto target = dir / "state.json";
    const std::string old_content(100000, 'o');
    const std::string new_content(300000, 'n');
    for (auto step : {AtomicWriteStep::Created, AtomicWriteStep::Protected, AtomicWriteStep::Written,
                      AtomicWriteStep::Flushed, AtomicWriteStep::Closed, AtomicWriteStep::Renamed}) {
        write_file_atomic(target, old_content);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            g_stop_after = step;
            write_file_atomic(target, new_content, {}, stop_here);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << static_cast<int>(step);
        std::string now = slurp(target);
        if (step == AtomicWriteStep::Renamed) EXPECT_EQ(now, new_content);
        else EXPECT_EQ(now, old_content) << static_cast<int>(step);
        EXPECT_EQ(mode_of(target), 0600u);
        write_file_atomic(target, "after");
        EXPECT_EQ(slurp(target), "after");
    }
}

// Random kills of a writer in a loop: every observed target is one complete
// version.
TEST_F(AtomicWrite, RandomKillsSeeOnlyWholeVersions) {
    auto target = dir / "state.json";
    const std::string a(200000, 'a');
    const std::string b(200000, 'b');
    write_file_atomic(target, a);
    for (int round = 0; round < 20; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipe_fds[0]);
            // One byte after each finished write; the kill lands in a later one.
            for (int i = 0;; ++i) {
                write_file_atomic(target, i % 2 ? a : b);
                if (::write(pipe_fds[1], "x", 1) != 1) ::_exit(1);
            }
        }
        ::close(pipe_fds[1]);
        char buf[64];
        size_t seen = 0;
        while (seen < static_cast<size_t>(round % 5 + 1)) {
            ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
            ASSERT_GT(n, 0);
            seen += static_cast<size_t>(n);
        }
        ::kill(pid, SIGKILL);
        ::close(pipe_fds[0]);
        ::waitpid(pid, nullptr, 0);
        std::string now = slurp(target);
        EXPECT_TRUE(now == a || now == b) << "torn target of " << now.size() << " bytes";
    }
}

namespace {

TEST(FolderTrees, ListsRawNamesAndRemovesATreeWithoutFollowingItsLinks) {
    mendrel::test::TempFolder folder{"mendrel-fs-"};
    const fs::path dir = folder.path / "tree";
    const fs::path outside = folder.path / "outside";
    fs::create_directories(dir / "sub");
    fs::create_directories(outside);
    write_new_file(outside / "kept", "x");
    write_new_file(dir / "sub" / "file", "x");
    fs::create_directory_symlink(outside, dir / "link");
    const std::string odd = "\xff\xfe";  // not UTF-8: listed as it is
    write_new_file(dir / odd, "x");

    auto names = folder_names(dir);
    ASSERT_TRUE(names.ok());
    std::vector<std::string> got = names.value();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"link", "sub", odd}));
    const auto missing = folder_names(folder.path / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().not_found());

    ASSERT_TRUE(remove_tree(dir).ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    EXPECT_TRUE(fs::exists(outside / "kept"));
    EXPECT_TRUE(remove_tree(dir).ok());  // nothing there is no error
}

}  // namespace
