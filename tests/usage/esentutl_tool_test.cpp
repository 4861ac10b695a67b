// mendrel-esentutl run as the collection runs it: a child process.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "core/error.hpp"
#include "platform/fds.hpp"
#include "platform/fs.hpp"
#include "platform/simulated/jet.hpp"
#include "support/run_exe.hpp"
#include "usage/srum/esentutl_call.hpp"
#include "usage/srum/read.hpp"
#include "usage/srum_fixture.hpp"

namespace mendrel::usage {
namespace {

using test::run_program;
namespace jet = platform::jet;

std::string tool() { return esentutl_path().string(); }

TEST(EsentutlTool, CopiesAFile) {
    test::SrumRoot r;
    std::filesystem::create_directories(r.work);
    auto res = run_program(tool(), {"/y", r.db.string(), "/d", (r.work / "SRUDB.dat").string()},
                           {{"MENDREL_SYSTEM_ROOT", r.root.string()}});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, "Operation completed successfully in 0.0 seconds.\n");
    EXPECT_EQ(res.err, "");
    EXPECT_TRUE(std::filesystem::exists(r.work / "SRUDB.dat"));
}

TEST(EsentutlTool, AMissingSourceFails) {
    test::SrumRoot r;
    auto res = run_program(tool(), {"/y", (r.live / "none").string(), "/d", (r.root / "x").string()},
                           {{"MENDREL_SYSTEM_ROOT", r.root.string()}});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "Operation terminated with error -1811 (JET_errFileNotFound, File not found) after 0.0 seconds.\n");
}

TEST(EsentutlTool, InjectedFailuresGiveTheirExitCodeAndOutput) {
    test::SrumRoot r;
    r.write(r.root / "esentutl.json",
            R"({"copy": {"SRUDB.dat": {"exit": 4, "stdout": "error -1032\n", "stderr": "denied\n"}}, "recover": {"exit": 9, "stdout": "no"}})");
    auto copy = run_program(tool(), {"/y", r.db.string(), "/d", (r.root / "x").string()},
                            {{"MENDREL_SYSTEM_ROOT", r.root.string()}});
    EXPECT_EQ(copy.status, 4);
    EXPECT_EQ(copy.out, "error -1032\n");
    EXPECT_EQ(copy.err, "denied\n");
    auto w = r.live.string();
    auto rec = run_program(tool(), {"/r", "SRU", "/i", "/l", w, "/s", w, "/d", w}, {{"MENDREL_SYSTEM_ROOT", r.root.string()}});
    EXPECT_EQ(rec.status, 9);
    EXPECT_EQ(rec.out, "no");
}

TEST(EsentutlTool, RecoveryAppliesTheLogsInNameOrderAndMarksTheDatabaseClean) {
    test::SrumRoot r;
    jet::set_clean(r.db, false);
    r.write(r.live / "SRU00002.log", jet::log_line(test::kIdMap, {{test::IdIndex, test::le32(2)}, {test::IdBlob, test::wide("b.exe")}}));
    r.write(r.live / "SRU00001.log", jet::log_line(test::kIdMap, {{test::IdIndex, test::le32(1)}, {test::IdBlob, std::nullopt}}));
    r.write(r.live / "XYZ00003.log", "garbage\n");  // another base name
    auto w = r.live.string();
    auto res = run_program(tool(), {"/r", "SRU", "/i", "/l", w, "/s", w, "/d", w}, {{"MENDREL_SYSTEM_ROOT", r.root.string()}});
    EXPECT_EQ(res.status, 0) << res.out;
    EXPECT_EQ(res.out, "Operation completed successfully in 0.0 seconds.\n");
    // The copy now opens: two map rows, in log order.
    jet::Handle inst = 0, ses = 0, dbid = 0, table = 0;
    ASSERT_EQ(jet::create_instance(&inst, "check"), 0);
    ASSERT_EQ(jet::init(inst), 0);
    ASSERT_EQ(jet::begin_session(inst, &ses, {}, {}), 0);
    ASSERT_EQ(jet::attach_database(ses, r.db.string(), jet::bit_db_read_only), 0);
    ASSERT_EQ(jet::open_database(ses, r.db.string(), {}, &dbid, jet::bit_db_read_only), 0);
    ASSERT_EQ(jet::open_table(ses, dbid, test::kIdMap, &table, jet::bit_table_read_only), 0);
    std::vector<uint32_t> ids;
    for (int32_t how = jet::move_first; jet::move(ses, table, how, 0) == 0; how = jet::move_next) {
        uint32_t id = 0, size = 0;
        EXPECT_EQ(jet::retrieve_column(ses, table, test::IdIndex, &id, 4, &size, 0), 0);
        ids.push_back(id);
        EXPECT_EQ(jet::retrieve_column(ses, table, test::IdType, nullptr, 0, &size, 0), jet::wrn_column_null);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
    jet::term(inst);
    EXPECT_EQ(jet::open_handles_for_testing(), 0u);
}

TEST(EsentutlTool, OtherArgumentsAreRefused) {
    auto res = run_program(tool(), {"/x"});
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(res.err,
              "usage: mendrel-esentutl /y <source> /d <target> | /r <base> /i /l <dir> /s <dir> /d <dir>\n");
}

// The collection's account of a tool that is not there names it and the
// place it was looked for, not the system's text alone.
TEST(EsentutlTool, AMissingToolIsNamedWithWhereItWasLookedFor) {
    test::SrumRoot r;
    const auto missing = r.root / "bin" / "mendrel-esentutl";
    try {
        run_esentutl_at(missing, {"/y", r.db.string(), "/d", (r.work / "SRUDB.dat").string()});
        FAIL() << "started a missing program";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "mendrel-esentutl was not found at " + missing.string() +
                                             " (it is installed beside the agent's executable): No such file or "
                                             "directory (os error 2)");
    }
}

// A source that is no regular file (a device that never ends, a pipe, a
// folder, a link) is refused at once with what it is, and nothing is
// written; a larger one than a SRUM file may be is refused too.
TEST(EsentutlTool, ASourceThatIsNoRegularFileIsRefused) {
    test::SrumRoot r;
    std::filesystem::create_directories(r.work);
    std::filesystem::create_directories(r.live / "folder");
    ASSERT_EQ(::mkfifo((r.live / "pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", r.live / "zero");
    std::filesystem::create_symlink(r.db, r.live / "link");
    for (const char* name : {"zero", "pipe", "folder", "link"}) {
        const auto source = r.live / name;
        auto res = run_program(tool(), {"/y", source.string(), "/d", (r.work / name).string()},
                               {{"MENDREL_SYSTEM_ROOT", r.root.string()}});
        EXPECT_EQ(res.status, 1) << name;
        EXPECT_EQ(res.out, "Operation terminated: " + source.string() +
                               " is not a regular file (a device, a pipe, a folder or a link); nothing was copied.\n");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(r.work / name))) << name;
    }
    // Larger than the bound: its apparent size counts, holes and all.
    const auto huge = r.live / "SRUhuge.dat";
    r.write(huge, "");
    std::filesystem::resize_file(huge, platform::jet::max_srum_file_bytes + 1);
    auto res = run_program(tool(), {"/y", huge.string(), "/d", (r.work / "huge").string()},
                           {{"MENDREL_SYSTEM_ROOT", r.root.string()}});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out, "Operation terminated: " + huge.string() + " is 1073741825 bytes, more than the 1073741824 "
                       "bytes a SRUM file may be; nothing was copied.\n");
    EXPECT_FALSE(std::filesystem::exists(r.work / "huge"));
}

// The collection with a database that is a device: it ends at once with
// the utility's account of it.
TEST(EsentutlTool, TheCollectionOfADeviceEndsWithWhatItIs) {
    test::SrumRoot r;
    std::filesystem::remove(r.db);
    std::filesystem::create_symlink("/dev/zero", r.db);
    try {
        copy_srum_database(r.work);
        FAIL() << "a device was copied";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "esentutl /y " + r.db.string() + " /d " + (r.work / "SRUDB.dat").string() +
                                             ": exit code: 1\nOperation terminated: " + r.db.string() +
                                             " is not a regular file (a device, a pipe, a folder or a link); nothing "
                                             "was copied.");
    }
}

// A large sparse database is copied as it is: the same bytes, its holes
// kept, so that the copy costs the disk what the data does.
TEST(EsentutlTool, ASparseSourceKeepsItsHoles) {
    test::SrumRoot r;
    std::filesystem::create_directories(r.work);
    const auto source = r.live / "SRUsparse.dat";
    const uint64_t size = 512ull << 20;
    {
        r.write(source, "");
        auto fd = platform::open_for_writing(source, 0644);
        ASSERT_TRUE(fd.ok());
        ASSERT_EQ(::pwrite(fd.value().get(), "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd.value().get(), "middle", 6, off_t(size / 2)), 6);
        ASSERT_EQ(::ftruncate(fd.value().get(), off_t(size)), 0);
    }
    const auto target = r.work / "SRUsparse.dat";
    auto res = run_program(tool(), {"/y", source.string(), "/d", target.string()},
                           {{"MENDREL_SYSTEM_ROOT", r.root.string()}});
    ASSERT_EQ(res.status, 0) << res.out;
    EXPECT_EQ(std::filesystem::file_size(target), size);
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 16ull << 20) << "the holes are written as holes";
    auto fd = platform::open_for_reading(target);
    ASSERT_TRUE(fd.ok());
    char head[4], middle[6], hole[4];
    ASSERT_EQ(::pread(fd.value().get(), head, 4, 0), 4);
    ASSERT_EQ(::pread(fd.value().get(), middle, 6, off_t(size / 2)), 6);
    ASSERT_EQ(::pread(fd.value().get(), hole, 4, off_t(size / 4)), 4);
    EXPECT_EQ(std::string(head, 4), "head");
    EXPECT_EQ(std::string(middle, 6), "middle");
    EXPECT_EQ(std::string(hole, 4), std::string(4, '\0'));
}

// A utility that does not end is ended at the collection's deadline, and
// the collection is told so.
TEST(EsentutlTool, OneThatDoesNotEndIsEndedAtTheCollectionsDeadline) {
    test::SrumRoot r;
    const auto program = r.root / "bin" / "hangs";
    std::filesystem::create_directories(program.parent_path());
    r.write(program, "#!/bin/sh\nexec sleep 600\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    try {
        run_esentutl_at(program, {"/y", "a", "/d", "b"}, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
        FAIL() << "a utility that never ends came back";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "esentutl /y a /d b: ended at the collection's deadline\n");
    }
}

}  // namespace
}  // namespace mendrel::usage
