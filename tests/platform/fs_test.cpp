/*
 * Checks the platform file calls against a real file system, with each test working in a temporary
 * folder of its own. The atomic write tests pass a hook that the write calls with the step it has
 * reached; the hook throws or kills the process there, and the test then reads what is left at the
 * target. Writers that are to die run in a forked child, so the parent survives to look at the
 * result. The later tests build small trees of files, folders, links and a pipe, and compare the
 * library's answers with known values or with std::filesystem.
 */
#include "platform/fs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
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

// Members are initialised in the order they are declared, so folder must stay above dir, which
// copies its path. A new fixture is built for each test, so fixed names such as state.json cannot
// clash between tests.
class AtomicWrite : public ::testing::Test {
protected:
    mendrel::test::TempFolder folder{"mendrel-fs-"};
    const fs::path dir = folder.path;
};

using mendrel::test::slurp;

// The mask keeps the permission bits together with setuid, setgid and sticky, so an unexpected
// special bit fails a comparison too. The struct starts zeroed: if stat fails, the result is 0,
// which matches none of the modes expected here.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Set only in the forked child, so the parent's own later writes are unaffected.
AtomicWriteStep g_stop_after;
// SIGKILL cannot be caught, so no destructor or cleanup runs after it. That is what sets this hook
// apart from fail_here, whose exception unwinds through the write and lets it tidy up.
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
    // Renamed is not in this list: by then the new content is already in place, so the target
    // could no longer read "old".
    for (auto step : {AtomicWriteStep::Created, AtomicWriteStep::Protected, AtomicWriteStep::Written,
                      AtomicWriteStep::Flushed, AtomicWriteStep::Closed}) {
        g_fail_after = step;
        // The new content is far longer than "old" and shares no letter with it, so even a partly
        // replaced target fails the comparison below.
        EXPECT_THROW(write_file_atomic(target, std::string(100000, 'n'), {}, fail_here), Error);
        EXPECT_EQ(slurp(target), "old") << static_cast<int>(step);
        EXPECT_FALSE(fs::exists(dir / "result.json.tmp")) << static_cast<int>(step);
    }
}

TEST_F(AtomicWrite, CreatesFolderChainOwnerOnly) {
    // Neither a nor b exists yet, so the write itself has to make both, and the modes checked
    // below are the ones it gave them.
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
    // The leftover is given a wider mode than the target may have. If the write took the file over
    // with its mode, the 0600 check would catch it.
    std::ofstream(dir / "config.json.tmp") << "leftover of a crash";
    ::chmod((dir / "config.json.tmp").c_str(), 0666);
    // Empty content is a valid write: the target must end up with zero bytes rather than keep
    // "old".
    write_file_atomic(target, "");
    EXPECT_EQ(slurp(target), "");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

TEST_F(AtomicWrite, FailedRenameKeepsTheTarget) {
    auto target = dir / "entry.json";
    fs::create_directories(target / "inside");  // a folder in the target's place
    // A file cannot be renamed over a folder, so the failure comes at the last step, when the new
    // content has already been written.
    EXPECT_THROW(write_file_atomic(target, "new"), Error);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_FALSE(fs::exists(dir / "entry.json.tmp")) << "a failed write leaves nothing of itself";
    // A parent that is a file fails before anything is written.
    std::ofstream(dir / "file") << "x";
    try {
        write_file_atomic(dir / "file" / "state.json", "y");
        FAIL();
    } catch (const Error& e) {
        // Error 20 is ENOTDIR on Linux: a path component that has to be a folder is a file.
        EXPECT_NE(e.display().find("(os error 20)"), std::string::npos) << e.display();
    }
}

// A writer killed between any two steps leaves the old target whole; the next
// write succeeds over its leftover.
TEST_F(AtomicWrite, KilledWriterNeverTearsTheTarget) {
    auto target = dir / "state.json";
    // The two contents differ in both letter and length, so a mixed or shortened target equals
    // neither.
    const std::string old_content(100000, 'o');
    const std::string new_content(300000, 'n');
    for (auto step : {AtomicWriteStep::Created, AtomicWriteStep::Protected, AtomicWriteStep::Written,
                      AtomicWriteStep::Flushed, AtomicWriteStep::Closed, AtomicWriteStep::Renamed}) {
        // Puts the old content back, since the previous round ended with "after".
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
        // If the hook never fired, the child would reach _exit(0) and fail here, so a step that is
        // no longer reported cannot pass unnoticed.
        ASSERT_TRUE(WIFSIGNALED(status)) << static_cast<int>(step);
        std::string now = slurp(target);
        // The rename is the point of commitment: a kill before it shows the old content, a kill
        // after it the new.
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
                // Even turns write b and odd turns a, so consecutive writes always change the
                // content. Both are 200000 bytes long, so a mix of them shows in the letters, not
                // the size.
                write_file_atomic(target, i % 2 ? a : b);
                if (::write(pipe_fds[1], "x", 1) != 1) ::_exit(1);
            }
        }
        ::close(pipe_fds[1]);
        char buf[64];
        size_t seen = 0;
        // Waits for one to five finished writes, depending on the round: round 7 gives 7 % 5 + 1 =
        // 3. One read may return several bytes, so seen can pass the goal.
        while (seen < static_cast<size_t>(round % 5 + 1)) {
            // The parent has closed its own write end, so if the child dies early this returns 0
            // and the test fails instead of waiting forever.
            ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
            ASSERT_GT(n, 0);
            seen += static_cast<size_t>(n);
        }
        ::kill(pid, SIGKILL);
        ::close(pipe_fds[0]);
        ::waitpid(pid, nullptr, 0);
        // Read only after waitpid, when the writer is certainly gone and cannot change the target
        // any more.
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
    // Strings compare by unsigned byte, so the name starting with 0xff sorts last. The file inside
    // sub is absent because only the folder's own entries are listed.
    EXPECT_EQ(got, (std::vector<std::string>{"link", "sub", odd}));
    const auto missing = folder_names(folder.path / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().not_found());

    ASSERT_TRUE(remove_tree(dir).ok());
    // symlink_status looks at the entry itself, so even a dangling link left in the tree's place
    // would count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
    EXPECT_TRUE(fs::exists(outside / "kept"));
    EXPECT_TRUE(remove_tree(dir).ok());  // nothing there is no error
}

TEST(FolderTrees, ShowsEachEntryByItsOwnKindAndStopsWhereTheVisitorSays) {
    mendrel::test::TempFolder folder{"mendrel-fs-"};
    const fs::path dir = folder.path / "tree";
    fs::create_directories(dir / "sub");
    write_new_file(dir / "file", "x");
    fs::create_directory_symlink(dir / "sub", dir / "link");  // a link to a folder is a link here
    fs::create_symlink(dir / "gone", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    auto entries = folder_entries(dir);
    ASSERT_TRUE(entries.ok());
    std::vector<std::pair<std::string, EntryKind>> got;
    for (const auto& e : entries.value()) {
        EXPECT_EQ(e.path.parent_path(), dir);
        got.emplace_back(e.path.filename().string(), e.kind);
    }
    // The system lists a folder in no fixed order, so both sides are compared sorted.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::string, EntryKind>>{{"dangling", EntryKind::link},
                                                                   {"file", EntryKind::file},
                                                                   {"link", EntryKind::link},
                                                                   {"pipe", EntryKind::other},
                                                                   {"sub", EntryKind::folder}}));

    size_t shown = 0;
    const auto stopped = visit_folder(dir, [&](const FolderEntry&) {
        ++shown;
        return Visit::stop;
    });
    // Stopping early is a normal end, not an error, though four of the five entries were not
    // shown.
    EXPECT_TRUE(stopped.ok());
    EXPECT_EQ(shown, 1u);

    // A folder that cannot be listed is the system's error, and nothing is shown.
    for (const fs::path& bad : {dir / "missing", dir / "file"}) {
        shown = 0;
        const auto listed = visit_folder(bad, [&](const FolderEntry&) {
            ++shown;
            return Visit::more;
        });
        ASSERT_FALSE(listed.ok()) << bad;
        EXPECT_EQ(shown, 0u);
        EXPECT_FALSE(folder_entries(bad).ok());
    }
    EXPECT_TRUE(visit_folder(dir / "missing", [](const FolderEntry&) { return Visit::more; }).error().not_found());
}

TEST(PathLooks, FollowLinksOnlyWhereTheyAreMeantTo) {
    mendrel::test::TempFolder folder{"mendrel-fs-"};
    const fs::path dir = folder.path;
    fs::create_directories(dir / "sub");
    write_new_file(dir / "file", "12345");
    fs::create_symlink(dir / "file", dir / "to_file");
    fs::create_directory_symlink(dir / "sub", dir / "to_sub");
    fs::create_symlink(dir / "gone", dir / "dangling");

    // no_follow asks whether the entry itself exists, there whether what it leads to does. A
    // dangling link has the first without the second, and to_sub is a folder when followed but
    // still a link by kind.
    struct Case {
        std::string name;
        bool no_follow, missing, there, folder;
        EntryKind kind;
    };
    for (const Case& c : std::vector<Case>{
             {"file", true, false, true, false, EntryKind::file},
             {"sub", true, false, true, true, EntryKind::folder},
             {"to_file", true, false, true, false, EntryKind::link},
             {"to_sub", true, false, true, true, EntryKind::link},
             {"dangling", true, false, false, false, EntryKind::link},
             {"absent", false, true, false, false, EntryKind::unknown},
             {"file/below", false, false, false, false, EntryKind::unknown},
         }) {
        const fs::path p = dir / c.name;
        EXPECT_EQ(exists_no_follow(p), c.no_follow) << c.name;
        EXPECT_EQ(is_missing(p), c.missing) << c.name;
        const auto there = exists_at(p);
        // Accepts either an error or a plain false for a path that is not there. For file/below,
        // is_missing is false as well: the lookup fails because file is no folder, which is not
        // the same as finding nothing.
        EXPECT_EQ(there.ok() && there.value(), c.there) << c.name;
        EXPECT_EQ(is_folder_at(p), c.folder) << c.name;
        EXPECT_EQ(entry_kind(p), c.kind) << c.name;
    }

    // Sizes and times are of the file a link names; a folder has no size.
    const auto size = file_size_of(dir / "to_file");
    ASSERT_TRUE(size.ok());
    // Five is the length of "12345", not of the path stored in the link.
    EXPECT_EQ(size.value(), 5u);
    EXPECT_FALSE(file_size_of(dir / "sub").ok());
    const auto missing_size = file_size_of(dir / "absent");
    ASSERT_FALSE(missing_size.ok());
    EXPECT_EQ(missing_size.error().text(), "No such file or directory (os error 2)");
    const auto when = modified_at(dir / "to_file");
    ASSERT_TRUE(when.ok());
    EXPECT_EQ(when.value(), fs::last_write_time(dir / "file"));
    EXPECT_FALSE(modified_at(dir / "dangling").ok());

    // The .. applies after to_sub is followed: it leads to sub, whose parent is dir, and to_file
    // there leads to file.
    const auto canonical = canonical_path(dir / "to_sub" / ".." / "to_file");
    ASSERT_TRUE(canonical.ok());
    // The expected path is made canonical too, because the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(canonical.value(), fs::canonical(dir / "file"));
    EXPECT_TRUE(canonical_path(dir / "dangling").error().not_found());
    const auto target = link_target(dir / "dangling");
    ASSERT_TRUE(target.ok());
    // The stored path comes back even though nothing exists there.
    EXPECT_EQ(target.value(), dir / "gone");
    EXPECT_FALSE(link_target(dir / "file").ok());
    const auto whole = absolute_path("relative/name");
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.value(), fs::current_path() / "relative/name");
}

TEST(PathChanges, MakeCopyRemoveAndReadFromAnOffset) {
    mendrel::test::TempFolder folder{"mendrel-fs-"};
    const fs::path dir = folder.path;

    ASSERT_TRUE(create_dirs(dir / "a" / "b" / "c").ok());
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(create_dirs(dir / "a" / "b").ok());  // there already
    write_new_file(dir / "file", "0123456789");
    const auto under_file = create_dirs(dir / "file" / "x");
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error().text(), "Not a directory (os error 20)");

    // Copying replaces what is there; the mode is then set as asked.
    write_new_file(dir / "copy", "old content");
    ASSERT_TRUE(copy_file_over(dir / "file", dir / "copy").ok());
    EXPECT_EQ(slurp(dir / "copy"), "0123456789");
    ASSERT_TRUE(set_mode(dir / "copy", 0751).ok());
    EXPECT_EQ(mode_of(dir / "copy"), 0751u);
    EXPECT_TRUE(copy_file_over(dir / "absent", dir / "copy").error().not_found());
    // A missing source must be noticed before the destination is emptied, or the earlier copy
    // would be lost.
    EXPECT_EQ(slurp(dir / "copy"), "0123456789");

    // Read from an offset: the rest, nothing past the end.
    struct Case {
        uint64_t offset;
        std::string rest;
    };
    // Offset 10 is exactly the file's size and 1000 lies far past it; both succeed with an empty
    // rest.
    for (const Case& c : std::vector<Case>{{0, "0123456789"}, {7, "789"}, {10, ""}, {1000, ""}}) {
        const auto rest = read_file_from(dir / "file", c.offset);
        ASSERT_TRUE(rest.ok()) << c.offset;
        EXPECT_EQ(rest.value(), c.rest) << c.offset;
    }
    EXPECT_TRUE(read_file_from(dir / "absent", 0).error().not_found());
    EXPECT_FALSE(read_file_from(dir / "a", 0).ok());  // a folder is no file

    // Removal: a file, a link (its target stays), an empty folder; nothing
    // there is no error, a folder with something in it is.
    fs::create_symlink(dir / "file", dir / "link");
    // Removing a/b/c leaves a/b in place, so a still has something in it for the refusal checked
    // below.
    for (const char* name : {"copy", "link", "a/b/c", "absent"}) {
        EXPECT_TRUE(remove_path(dir / name).ok()) << name;
        EXPECT_FALSE(exists_no_follow(dir / name)) << name;
    }
    EXPECT_TRUE(fs::exists(dir / "file"));
    const auto full = remove_path(dir / "a");
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().text(), "Directory not empty (os error 39)");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
}

}  // namespace
