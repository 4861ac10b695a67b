// mendrel-esentutl run as the collection runs it: a child process.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/run_exe.hpp"
#include "usage/srum/esentutl.hpp"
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
    EXPECT_EQ(jet::open_handles(), 0u);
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

}  // namespace
}  // namespace mendrel::usage
