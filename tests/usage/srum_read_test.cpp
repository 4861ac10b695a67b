#include "usage/srum/read.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/log_capture.hpp"
#include "usage/srum_fixture.hpp"

namespace mendrel::usage {
namespace {

using test::SrumRoot;
namespace jet = platform::jet;

constexpr int64_t kHour = 1'700'000'000 / 3600 * 3600;  // an hour's start in 2023

ProductMap editors(documents::UnmappedMode mode = documents::UnmappedMode::drop) {
    return compile_products({{"Editor", {"editor*.exe"}}, {"Calc", {"vendor.calc"}}}, mode);
}

std::string message(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.display();
    }
    return "(no error)";
}

TEST(SrumRead, SumsFocusAndInputSecondsPerHourAndProduct) {
    SrumRoot r;
    r.app(1, "\\Device\\HarddiskVolume3\\Apps\\Editor.exe");
    r.app(2, "C:\\Apps\\editor64.exe");
    r.app(3, "Vendor.Calc_1q2w3e!App");
    r.app(4, "ignored", 3);       // IdType 3 rows are no applications
    r.app(5, "");                 // no name
    r.app(6, std::string("C:\\x\\editor.exe\0", 16));  // the trailing NUL goes
    r.row(1, kHour + 10, 100, 40);
    r.row(2, kHour + 20, 50, 80);  // active never exceeds foreground
    r.row(3, kHour + 3630, 30, std::nullopt);
    r.row(4, kHour, 1000, 1000);
    r.row(5, kHour, 1000, 1000);
    r.row(9, kHour, 1000, 1000);  // not in the map
    r.row(6, kHour + 7230, 7, 3);
    r.row(1, -5, 1000, 1000);     // before 1970
    auto db = copy_srum_database(r.work);
    EXPECT_EQ(db, r.work / "SRUDB.dat");
    auto records = read_srum_timeline(db, r.work, editors());
    std::vector<HourRecord> want = {
        {"Editor", kHour, 150, 90},
        {"Calc", kHour + 3600, 30, 0},
        {"Editor", kHour + 7200, 7, 3},
    };
    EXPECT_EQ(records, want);
    EXPECT_EQ(jet::open_handles_for_testing(), 0u);
}

TEST(SrumRead, AnEmptyTimelineGivesNoRecords) {
    SrumRoot r;
    r.app(1, "editor.exe");
    auto db = copy_srum_database(r.work);
    EXPECT_TRUE(read_srum_timeline(db, r.work, editors()).empty());
}

TEST(SrumRead, ADirtyCopyIsRecoveredFromItsLogs) {
    SrumRoot r;
    r.app(1, "editor.exe");
    jet::set_clean(r.db, false);
    r.write(r.live / "SRU00001.log",
            jet::log_line(test::kTimeline, {{test::AppId, test::le32(1)}, {test::TimeStamp, test::ole_date(kHour + 5)},
                                            {test::InFocusS, test::le32(60)}, {test::UserInputS, test::le32(20)}}));
    test::LogCapture logs("mdr_usage=debug");
    auto db = copy_srum_database(r.work);
    auto records = read_srum_timeline(db, r.work, editors());
    EXPECT_EQ(records, (std::vector<HourRecord>{{"Editor", kHour, 60, 20}}));
    bool recovering = false;
    for (const auto& l : logs.lines()) recovering |= l.find("SRUM copy not readable, recovering") != std::string::npos;
    EXPECT_TRUE(recovering);
}

TEST(SrumRead, ACleanCopyNeverRunsTheRecovery) {
    SrumRoot r;
    r.app(1, "editor.exe");
    r.write(r.live / "SRU00001.log", "not a row write\n");  // recovery would fail on it
    auto db = copy_srum_database(r.work);
    EXPECT_NO_THROW(read_srum_timeline(db, r.work, editors()));
}

TEST(SrumRead, AFailedSecondOpenCarriesTheFirstAttempt) {
    SrumRoot r;
    auto db = copy_srum_database(r.work);
    jet::inject_failure_for_testing("JetAttachDatabase", -550, 1);
    jet::inject_failure_for_testing("JetOpenDatabase", -1032, 1);
    EXPECT_EQ(message([&] { read_srum_timeline(db, r.work, editors()); }),
              "after recovery (first attempt: JetAttachDatabase: JET error -550): JetOpenDatabase: JET error -1032");
    EXPECT_EQ(jet::open_handles_for_testing(), 0u);
}

TEST(SrumRead, AFailedRecoveryIsTheError) {
    SrumRoot r;
    jet::set_clean(r.db, false);
    r.write(r.live / "SRU00001.log", "{\"table\": 5}\n");
    auto db = copy_srum_database(r.work);
    auto text = message([&] { read_srum_timeline(db, r.work, editors()); });
    std::string w = r.work.string();
    EXPECT_EQ(text, "esentutl /r SRU /i /l " + w + " /s " + w + " /d " + w +
                        ": exit code: 1\nOperation terminated with error -1206 (JET_errDatabaseCorrupted, SRU00001.log "
                        "line 1: not a row write) after 0.0 seconds.");
}

TEST(SrumRead, EngineFailuresNameTheirStepAndReleaseEverything) {
    struct Case {
        const char* call;
        int nth;
        std::string want;
    };
    const Case cases[] = {
        {"JetCreateInstance", 1, "JetCreateInstance: JET error -1086"},
        {"JetSetSystemParameter", 2, "JetSetSystemParameter path: JET error -1003"},
        {"JetSetSystemParameter", 4, "JetSetSystemParameter recovery: JET error -1003"},
        {"JetSetSystemParameter", 5, "JetSetSystemParameter page size: JET error -1003"},
        {"JetInit", 1, "JetInit: JET error -1003"},
        {"JetBeginSession", 1, "JetBeginSession: JET error -1003"},
        {"JetOpenTable", 3, "JetOpenTable {5C8CF1C7-7257-4F13-B223-970EF5939312}: JET error -1003"},
        {"JetGetTableColumnInfo", 1, "JetGetTableColumnInfo: JET error -1003"},
        {"JetMove", 2, "JetMove over columns: JET error -1003"},
        {"JetMove", 5, "JetMove over rows: JET error -1003"},
        {"JetRetrieveColumn", 1, "JetRetrieveColumn size: JET error -1003"},
        {"JetRetrieveColumn", 2, "JetRetrieveColumn: JET error -1003"},
    };
    SrumRoot r;
    r.app(1, "editor.exe");
    r.row(1, kHour, 10, 5);
    auto db = copy_srum_database(r.work);
    for (const auto& c : cases) {
        int code = std::string(c.call) == "JetCreateInstance" ? -1086 : -1003;
        // Both opening attempts fail the same way, so the outer context
        // shows for the opening steps.
        bool opening = std::string(c.call).starts_with("JetCreate") || std::string(c.call).starts_with("JetSet") ||
                       std::string(c.call) == "JetInit" || std::string(c.call) == "JetBeginSession";
        jet::inject_failure_for_testing(c.call, code, c.nth);
        if (opening) jet::inject_failure_for_testing(c.call, code, c.nth + c.nth);
        auto text = message([&] { read_srum_timeline(db, r.work, editors()); });
        if (opening) EXPECT_EQ(text, "after recovery (first attempt: " + c.want + "): " + c.want) << c.call;
        else EXPECT_EQ(text, c.want) << c.call << " " << c.nth;
        EXPECT_EQ(jet::open_handles_for_testing(), 0u) << c.call;
        jet::clear_failures_for_testing();
    }
}

TEST(SrumRead, MissingColumnsAreNamed) {
    {
        SrumRoot r;
        jet::create_store(r.db, true);
        jet::define_table(r.db, test::kIdMap, {{"IdIndex", 1, 4}, {"IdBlob", 3, 11}});
        auto db = copy_srum_database(r.work);
        EXPECT_EQ(message([&] { read_srum_timeline(db, r.work, editors()); }),
                  "SruDbIdMapTable lacks IdIndex, IdType or IdBlob");
    }
    {
        SrumRoot r;
        jet::create_store(r.db, true);
        jet::define_table(r.db, test::kIdMap, {{"idindex", 1, 4}, {"IDTYPE", 2, 3}, {"IdBlob", 3, 11}});
        jet::define_table(r.db, test::kTimeline, {{"TimeStamp", 1, 8}, {"AppId", 2, 4}, {"InFocusS", 3, 4}});
        auto db = copy_srum_database(r.work);
        EXPECT_EQ(message([&] { read_srum_timeline(db, r.work, editors()); }),
                  "{5C8CF1C7-7257-4F13-B223-970EF5939312} lacks UserInputS");
    }
    {
        SrumRoot r;
        jet::create_store(r.db, true);
        jet::define_table(r.db, test::kIdMap, {{"IdIndex", 1, 4}, {"IdType", 2, 3}, {"IdBlob", 3, 11}});
        jet::define_table(r.db, test::kTimeline, {{"TimeStamp", 1, 8}, {"UserInputS", 4, 4}, {"InFocusS", 3, 4}});
        auto db = copy_srum_database(r.work);
        EXPECT_EQ(message([&] { read_srum_timeline(db, r.work, editors()); }),
                  "{5C8CF1C7-7257-4F13-B223-970EF5939312} lacks TimeStamp, AppId or InFocusS");
    }
    {
        SrumRoot r;
        jet::create_store(r.db, true);
        auto db = copy_srum_database(r.work);
        EXPECT_EQ(message([&] { read_srum_timeline(db, r.work, editors()); }),
                  "JetOpenTable SruDbIdMapTable: JET error -1305");
    }
}

TEST(SrumCopy, CopiesTheFilesBeginningWithSruOnly) {
    SrumRoot r;
    r.write(r.live / "SRU00001.log", "");
    r.write(r.live / "sru00002.log", "");
    r.write(r.live / "Other.dat", "");
    copy_srum_database(r.work);
    EXPECT_TRUE(std::filesystem::exists(r.work / "SRUDB.dat"));
    EXPECT_TRUE(std::filesystem::exists(r.work / "SRU00001.log"));
    EXPECT_FALSE(std::filesystem::exists(r.work / "sru00002.log"));
    EXPECT_FALSE(std::filesystem::exists(r.work / "Other.dat"));
}

TEST(SrumCopy, ADeniedCopyOfTheDatabaseNamesTheLocalSystemAccount) {
    SrumRoot r;
    r.write(r.root / "esentutl.json",
            R"({"copy": {"SRUDB.dat": {"exit": 1, "stdout": "  Operation terminated with error -1032 (JET_errFileAccessDenied)\n", "stderr": "ignored"}}})");
    auto text = message([&] { copy_srum_database(r.work); });
    EXPECT_EQ(text, "esentutl /y " + (r.live / "SRUDB.dat").string() + " /d " + (r.work / "SRUDB.dat").string() +
                        ": exit code: 1 \u2014 the live database can only be copied as LocalSystem\n"
                        "Operation terminated with error -1032 (JET_errFileAccessDenied)");
}

TEST(SrumCopy, AnotherFailedCopyHasNoSuffix) {
    SrumRoot r;
    r.write(r.root / "esentutl.json", R"({"copy": {"SRUDB.dat": {"exit": 3, "stdout": "busy"}}})");
    auto text = message([&] { copy_srum_database(r.work); });
    EXPECT_TRUE(text.ends_with(": exit code: 3\nbusy")) << text;
}

TEST(SrumCopy, AFailedLogCopyIsLoggedAndTheCopyGoesOn) {
    SrumRoot r;
    r.write(r.live / "SRU00001.log", "");
    r.write(r.root / "esentutl.json", R"({"copy": {"SRU00001.log": {"exit": 1, "stdout": "locked"}}})");
    test::LogCapture logs("mdr_usage=debug");
    EXPECT_EQ(copy_srum_database(r.work), r.work / "SRUDB.dat");
    bool logged = false;
    for (const auto& l : logs.lines())
        logged |= l.find("SRUM log not copied") != std::string::npos && l.find("file=\"SRU00001.log\"") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(SrumCopy, AFolderWithoutTheDatabaseHoldsNoSrudb) {
    SrumRoot r;
    std::filesystem::rename(r.db, r.live / "srudb.DAT.old");
    EXPECT_EQ(message([&] { copy_srum_database(r.work); }), r.live.string() + " holds no SRUDB.dat");
    std::filesystem::remove_all(r.live);
    EXPECT_EQ(message([&] { copy_srum_database(r.work); }), r.live.string() + " holds no SRUDB.dat");
}

// An empty database file is copied as it is; reading it then fails as the
// unreadable database it is, never as a copy denied to this account.
TEST(SrumCopy, AnEmptyDatabaseIsCopiedAndFailsWhenRead) {
    SrumRoot r;
    r.write(r.db, "");
    auto db = copy_srum_database(r.work);
    EXPECT_EQ(std::filesystem::file_size(db), 0u);
    const auto text = message([&] { read_srum_timeline(db, r.work, editors()); });
    EXPECT_EQ(text.find("LocalSystem"), std::string::npos) << text;
    EXPECT_NE(text, "(no error)");
}

TEST(SrumCopy, TheDatabaseNameIsComparedIgnoringCase) {
    SrumRoot r;
    std::filesystem::rename(r.db, r.live / "SRUdb.DAT");
    EXPECT_NO_THROW(copy_srum_database(r.work));
}

TEST(SrumValues, ColumnTypesConvertLittleEndianBytes) {
    using V = ColumnValue;
    EXPECT_EQ(convert_column(std::string("\x02", 1), 1), V{int64_t(1)});
    EXPECT_EQ(convert_column(std::string("\xff", 1), 2), V{int64_t(255)});
    EXPECT_EQ(convert_column(std::string("\xfe\xff", 2), 3), V{int64_t(-2)});
    EXPECT_EQ(convert_column(std::string("\xfe\xff", 2), 17), V{int64_t(65534)});
    EXPECT_EQ(convert_column(test::le32(0xFFFFFFFE), 4), V{int64_t(-2)});
    EXPECT_EQ(convert_column(test::le32(0xFFFFFFFE), 14), V{int64_t(4294967294)});
    EXPECT_EQ(convert_column(test::le64(-7), 15), V{int64_t(-7)});
    EXPECT_EQ(convert_column(test::f64(2.5), 7), V{2.5});
    float f = 1.5f;
    EXPECT_EQ(convert_column(std::string(reinterpret_cast<char*>(&f), 4), 6), V{1.5});
    EXPECT_EQ(convert_column(test::f64(25569.5), 8), V{V::Date{25569.5}});
    EXPECT_EQ(convert_column(test::wide("abc"), 10), V{std::string("abc")});
    EXPECT_EQ(convert_column("abc", 12), V{std::string("abc")});
    EXPECT_EQ(convert_column("ab", 4), V{V::Bytes{"ab"}});  // too short for its type
    EXPECT_EQ(convert_column("xyz", 11), V{V::Bytes{"xyz"}});
}

TEST(SrumValues, TextIsUtf16ForEvenLengthsAndLosesTrailingNuls) {
    EXPECT_EQ(decode_text(test::wide(std::string("tool\0", 5))), "tool");
    EXPECT_EQ(decode_text(std::string("\x00\xd8", 2)), "\uFFFD");  // an unpaired surrogate
    EXPECT_EQ(decode_text("abc"), "abc");
    EXPECT_EQ(decode_text("a"), "a");
    EXPECT_EQ(decode_text(std::string("ab\xff", 3)), "ab\uFFFD");
}

}  // namespace
}  // namespace mendrel::usage
