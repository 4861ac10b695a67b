#include "agent/usage/usage_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;

std::string error_of(std::string_view text) {
    try {
        parse_usage_state(text);
    } catch (const Error& e) {
        return e.display();
    }
    return "(no error)";
}

TEST(UsageStore, WritesItsFormat) {
    UsageState s;
    s.apps["Editor"] = {90, 150.5};
    s.apps["Calc \"x\""] = {0, 1e16};
    s.web["example.com"] = 120;
    s.last_hour = 1699999200;
    EXPECT_EQ(usage_state_text(s),
              "{\n"
              "  \"apps\": {\n"
              "    \"Calc \\\"x\\\"\": {\n"
              "      \"active_s\": 0.0,\n"
              "      \"foreground_s\": 10000000000000000.0\n"
              "    },\n"
              "    \"Editor\": {\n"
              "      \"active_s\": 90.0,\n"
              "      \"foreground_s\": 150.5\n"
              "    }\n"
              "  },\n"
              "  \"web\": {\n"
              "    \"example.com\": 120.0\n"
              "  },\n"
              "  \"last_hour\": 1699999200\n"
              "}");
    EXPECT_EQ(parse_usage_state(usage_state_text(s)), s);
    EXPECT_EQ(usage_state_text(UsageState{}), "{\n  \"apps\": {},\n  \"web\": {},\n  \"last_hour\": null\n}");
}

TEST(UsageStore, ReadsWhatItAccepts) {
    auto s = parse_usage_state(
        R"({"web": {"a.com": 1, "a.com": 2.5}, "apps": {"E": {"foreground_s": 3, "active_s": 1, "x": true}}, "more": [1]})");
    EXPECT_EQ(s.web.at("a.com"), 2.5);
    EXPECT_EQ(s.apps.at("E"), (Totals{1, 3}));
    EXPECT_FALSE(s.last_hour);
    EXPECT_FALSE(parse_usage_state(R"({"apps": {}, "web": {}, "last_hour": null})").last_hour);
    EXPECT_EQ(parse_usage_state(R"({"apps": {}, "web": {}, "last_hour": -3600})").last_hour, -3600);
}

TEST(UsageStore, RefusesWhatItCannotRead) {
    for (std::string_view text : {
             R"({"apps": {}})",
             R"({"web": {}})",
             R"({"apps": {}, "web": {}, "apps": {}})",
             R"({"apps": {"E": {"active_s": 1}}, "web": {}})",
             R"({"apps": {"E": {"active_s": 1, "active_s": 2, "foreground_s": 1}}, "web": {}})",
             R"({"apps": {}, "web": {"a": "1"}})",
             R"({"apps": {}, "web": {}, "last_hour": 1.5})",
             R"({"apps": {}, "web": {}, "last_hour": 9223372036854775808})",
             R"({"apps": {}, "web": {}} x)",
             R"([])",
         })
        EXPECT_NE(error_of(text), "(no error)") << text;
    EXPECT_EQ(error_of(R"({"apps": {}})"), "missing field `web` at line 1 column 12");
}

TEST(UsageStore, SavesThroughUsageTmpOwnerOnly) {
    TempFolder dir{"mendrel-usage-"};
    auto path = dir.path / "state" / "usage.json";
    UsageState s;
    s.web["a.com"] = 5;
    save_usage_state(s, path);
    EXPECT_EQ(load_usage_state(path), s);
    EXPECT_FALSE(fs::exists(dir.path / "state" / "usage.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A leftover temporary file of a crashed write does not stop the next.
    std::ofstream(dir.path / "state" / "usage.tmp") << "partial";
    s.web["b.com"] = 1;
    save_usage_state(s, path);
    EXPECT_EQ(load_usage_state(path), s);
}

TEST(UsageStore, LoadingAMissingFileGivesTheEmptyState) {
    TempFolder dir{"mendrel-usage-"};
    EXPECT_EQ(load_usage_state(dir.path / "usage.json"), UsageState{});
}

TEST(UsageStore, AnUnreadableFileIsAnError) {
    TempFolder dir{"mendrel-usage-"};
    fs::create_directories(dir.path / "usage.json");
    EXPECT_THROW(load_usage_state(dir.path / "usage.json"), Error);
    std::ofstream(dir.path / "bad.json") << "{";
    EXPECT_THROW(load_usage_state(dir.path / "bad.json"), Error);
}

TEST(UsageMerge, HourStartRoundsDown) {
    EXPECT_EQ(hour_start(7199), 3600);
    EXPECT_EQ(hour_start(7200), 7200);
    EXPECT_EQ(hour_start(0), 0);
    EXPECT_EQ(hour_start(-1), -3600);
    EXPECT_EQ(hour_start(-3600), -3600);
}

TEST(UsageMerge, CountsEachCompleteHourOnce) {
    constexpr int64_t h = 1699999200;
    UsageState s;
    std::vector<usage::HourRecord> records = {
        {"E", h, 100, 40},
        {"E", h + 3600, 50, 10},
        {"C", h + 7200, 5, 5},  // the current hour waits
    };
    EXPECT_EQ(merge_hour_records(s, records, h + 7200 + 10), 2u);
    EXPECT_EQ(s.apps.at("E"), (Totals{50, 150}));
    EXPECT_EQ(s.last_hour, h + 3600);
    EXPECT_FALSE(s.apps.contains("C"));
    // Later: the old hours are skipped, the finished one is counted.
    EXPECT_EQ(merge_hour_records(s, records, h + 3 * 3600), 1u);
    EXPECT_EQ(s.apps.at("C"), (Totals{5, 5}));
    EXPECT_EQ(s.last_hour, h + 7200);
    EXPECT_EQ(merge_hour_records(s, records, h + 5 * 3600), 0u);
    EXPECT_EQ(s.last_hour, h + 7200);
}

TEST(UsageMerge, WebSecondsOnlyGrow) {
    UsageState s;
    add_web_seconds(s, "a.com", 0);
    add_web_seconds(s, "a.com", -3);
    EXPECT_FALSE(s.web.contains("a.com"));
    add_web_seconds(s, "a.com", 0.25);
    add_web_seconds(s, "a.com", 60);
    EXPECT_EQ(s.web.at("a.com"), 60.25);
}

}  // namespace
}  // namespace mendrel::agent
