// The desktop's marker files: written compactly, kept across a restart
// while they name the same logon of the desktop user's session, removed
// when stale, and left alone when unreadable or without a desktop user.

#include "agent/run_engines/cleanup/markers.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/run_engines/engines.hpp"
#include "core/json.hpp"
#include "support/env_guard.hpp"
#include "support/log_capture.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;

// A session number of this test process alone.
const uint32_t kMarkersSession = 0x51000000u | uint32_t(::getpid() & 0xffffff);

using test::TempFolder;

using mendrel::test::slurp;

void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// The machine's sessions as the simulated desktop describes them.
struct Described {
    TempFolder dir{"mendrel-markers-"};
    mendrel::test::EnvGuard env;
    Described() { env.set("MENDREL_SIM_DESKTOP", (dir.path / "desktop.json").string()); }
    void session(uint32_t id, std::optional<int64_t> logon_ms) const {
        json::Json s = {{"id", id}, {"user", "alice"}, {"state", "active"}, {"admin", false}};
        if (logon_ms) s["logon_ms"] = *logon_ms;
        write(dir.path / "desktop.json", json::Json{{"sessions", json::Json::array({s})}}.dump());
    }
};

std::shared_ptr<Engines> user_engines() {
    EnginesSettings s;
    s.desktop_mode.kind = DesktopMode::User{"alice", false};
    return Engines::create(std::move(s));
}

std::optional<uint64_t> markers_run_start(Engines& e) { return e.cleanup().run_start(); }

// Well after the machine's boot.
const int64_t kLogon = 4102444800000;   // 2100-01-01
const uint64_t kSince = 4102444900000;

TEST(DesktopMarkers, WrittenThenKeptAcrossARestartThenRemovedForAnotherLogon) {
    Described desk;
    desk.session(kMarkersSession, kLogon);
    TempFolder state{"mendrel-markers-"};
    const auto locked = state.path / "desktop-locked.json";
    const auto runfile = state.path / "desktop-run.json";

    auto first = user_engines();
    // Before the start-up check nothing is written.
    record_locked_marker(first->cleanup(), kMarkersSession);
    write_run_marker(first->cleanup(), kMarkersSession, kSince);
    EXPECT_FALSE(fs::exists(locked));
    EXPECT_FALSE(fs::exists(runfile));

    check_desktop_markers(first->cleanup(), first->desktop_mode(), state.path, {"keep.exe"});
    EXPECT_EQ(first->cleanup().spare(), std::vector<std::string>{"keep.exe"});
    EXPECT_FALSE(first->cleanup().locked());
    record_locked_marker(first->cleanup(), kMarkersSession);
    write_run_marker(first->cleanup(), kMarkersSession, kSince);
    const auto s = std::to_string(kMarkersSession);
    EXPECT_EQ(slurp(locked), "{\"session\":" + s + ",\"logon_ms\":4102444800000}");
    EXPECT_EQ(slurp(runfile), "{\"session\":" + s + ",\"logon_ms\":4102444800000,\"since_ms\":4102444900000}");
    EXPECT_EQ(fs::status(locked).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // No temporary file stays beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(state.path), fs::directory_iterator()), 2);

    {
        // The service starts again on the same logon: both facts come back.
        test::LogCapture logs;
        auto again = user_engines();
        check_desktop_markers(again->cleanup(), again->desktop_mode(), state.path, {});
        EXPECT_TRUE(again->cleanup().locked());
        EXPECT_EQ(markers_run_start(*again), kSince);
        EXPECT_TRUE(fs::exists(locked));
        EXPECT_TRUE(fs::exists(runfile));
        auto lines = logs.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("the desktop session was locked when the service stopped: it is not connected to the "
                                "console session=" + s),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[1].find("a desktop run was not cleaned up after: its leftovers are swept session=" + s +
                                " since_ms=4102444900000"),
                  std::string::npos)
            << lines[1];
        // An active judgement's removal goes to the file found at start.
        record_locked_marker(again->cleanup(), std::nullopt);
        EXPECT_FALSE(fs::exists(locked));
        record_locked_marker(again->cleanup(), kMarkersSession);
    }

    // The user logged off and on: the files are of an earlier logon.
    desk.session(kMarkersSession, kLogon + 1);
    auto later = user_engines();
    check_desktop_markers(later->cleanup(), later->desktop_mode(), state.path, {});
    EXPECT_FALSE(later->cleanup().locked());
    EXPECT_FALSE(markers_run_start(*later));
    EXPECT_FALSE(fs::exists(locked));
    EXPECT_FALSE(fs::exists(runfile));
}

TEST(DesktopMarkers, StaleUnreadableAndUnusedFiles) {
    const auto s = std::to_string(kMarkersSession);
    struct Case {
        std::string name;
        std::optional<int64_t> logon;  // of the described session
        bool user = true;              // a desktop user is configured
        std::string locked, run;       // the files' texts before the start
        bool locked_flag = false;
        std::optional<uint64_t> run_start;
        bool locked_stays = false, run_stays = false;
    };
    const std::vector<Case> cases = {
        {"without logon_ms a file matches a session whose logon time is unknown", std::nullopt, true,
         "{\"session\":" + s + "}", "{\"session\":" + s + ",\"logon_ms\":null,\"since_ms\":4102444900000}", true,
         kSince, true, true},
        {"without logon_ms a file does not match a known logon", kLogon, true, "{\"session\":" + s + "}",
         "{\"session\":" + s + ",\"since_ms\":4102444900000}", false, std::nullopt, false, false},
        {"another session is stale", kLogon, true, "{\"session\":" + std::to_string(kMarkersSession + 1) +
         ",\"logon_ms\":4102444800000}", "{\"session\":" + std::to_string(kMarkersSession + 1) +
         ",\"logon_ms\":4102444800000,\"since_ms\":4102444900000}", false, std::nullopt, false, false},
        {"a run that started before the machine's boot is stale", kLogon, true, "",
         "{\"session\":" + s + ",\"logon_ms\":4102444800000,\"since_ms\":1000}", false, std::nullopt, false, false},
        {"text that is not JSON is left alone", kLogon, true, "not json", "{\"session\":", false, std::nullopt,
         true, true},
        {"a key given twice is left alone", kLogon, true,
         "{\"session\":" + s + ",\"session\":" + s + ",\"logon_ms\":4102444800000}",
         "{\"session\":" + s + ",\"logon_ms\":4102444800000,\"since_ms\":1,\"since_ms\":4102444900000}", false,
         std::nullopt, true, true},
        {"a run file without since_ms is left alone", kLogon, true, "",
         "{\"session\":" + s + ",\"logon_ms\":4102444800000}", false, std::nullopt, false, true},
        {"without a desktop user the files are neither used nor removed", kLogon, false,
         "{\"session\":" + s + ",\"logon_ms\":4102444800000}",
         "{\"session\":" + s + ",\"logon_ms\":4102444800000,\"since_ms\":4102444900000}", false, std::nullopt, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Described desk;
        desk.session(kMarkersSession, c.logon);
        TempFolder state{"mendrel-markers-"};
        const auto locked = state.path / "desktop-locked.json";
        const auto runfile = state.path / "desktop-run.json";
        if (!c.locked.empty()) write(locked, c.locked);
        write(runfile, c.run);
        EnginesSettings settings;
        if (c.user) settings.desktop_mode.kind = DesktopMode::User{"alice", false};
        auto engines = Engines::create(std::move(settings));
        check_desktop_markers(engines->cleanup(), engines->desktop_mode(), state.path, {});
        EXPECT_EQ(engines->cleanup().locked(), c.locked_flag);
        EXPECT_EQ(markers_run_start(*engines), c.run_start);
        if (!c.locked.empty()) {
            EXPECT_EQ(fs::exists(locked), c.locked_stays);
            if (c.locked_stays) {
                EXPECT_EQ(slurp(locked), c.locked);
            }
        }
        EXPECT_EQ(fs::exists(runfile), c.run_stays);
        if (c.run_stays) {
            EXPECT_EQ(slurp(runfile), c.run);
        }
    }
}

TEST(DesktopMarkers, LogonUnknownIsLeftOutAndAFailedWriteIsLogged) {
    Described desk;
    desk.session(kMarkersSession, std::nullopt);
    TempFolder state{"mendrel-markers-"};
    auto engines = user_engines();
    check_desktop_markers(engines->cleanup(), engines->desktop_mode(), state.path, {});
    write_run_marker(engines->cleanup(), kMarkersSession, kSince);
    EXPECT_EQ(slurp(state.path / "desktop-run.json"),
              "{\"session\":" + std::to_string(kMarkersSession) + ",\"since_ms\":4102444900000}");

    // A folder in the marker's place: the write fails and is only logged.
    fs::create_directory(state.path / "desktop-locked.json");
    test::LogCapture logs;
    record_locked_marker(engines->cleanup(), kMarkersSession);
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("writing " + (state.path / "desktop-locked.json").string() + ": "), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace mendrel::agent
