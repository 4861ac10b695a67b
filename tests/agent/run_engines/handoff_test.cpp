// The console hand-off of a disconnected desktop session: a fake tscon that
// records its arguments and connects the session, the back-off of automatic
// tries on the test clock, requests, the locked session, and the modes
// without a desktop user.

#include "agent/run_engines/handoff.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/run_engines/engines.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const uint32_t kHandoffSession = 0x52000000u | uint32_t(::getpid() & 0xffffff);

std::vector<std::string> read_lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The user's session as described, and a tscon that records its arguments
// and connects the session, or fails while "<tool>.fail" exists.
struct Desk {
    test::TempFolder folder{"mendrel-handoff-"};
    const fs::path root = folder.path;
    mendrel::test::EnvGuard env;
    fs::path tool;

    Desk() {
        env.set("MENDREL_SIM_DESKTOP", (root / "desktop.json").string());
        env.set("SystemRoot", root.string());
        tool = root / "System32" / "tscon.exe";
        fs::create_directories(tool.parent_path());
        std::ofstream(tool) << "#!/bin/sh\n"
                               "echo \"$@\" >> \"$0.args\"\n"
                               "if [ -e \"$0.fail\" ]; then echo 'the console is taken'; exit 1; fi\n"
                               "sed -i 's/\"disconnected\"/\"active\"/' \"$MENDREL_SIM_DESKTOP\"\n";
        fs::permissions(tool, fs::perms::owner_all, fs::perm_options::add);
        state("disconnected");
    }

    void state(const std::string& word) const {
        const json::Json s = {{"id", kHandoffSession}, {"user", "bob"}, {"state", word}, {"admin", false}};
        const auto tmp = root / "desktop.json.tmp";
        std::ofstream(tmp) << json::Json{{"sessions", json::Json::array({s})}}.dump();
        fs::rename(tmp, root / "desktop.json");
    }
    void failing(bool on) const {
        if (on)
            std::ofstream(tool.string() + ".fail") << "";
        else
            fs::remove(tool.string() + ".fail");
    }
    size_t tries() const { return read_lines(tool.string() + ".args").size(); }
};

std::shared_ptr<Engines> engines_for(DesktopMode mode, bool auto_reconnect) {
    EnginesSettings s;
    s.desktop_mode = std::move(mode);
    s.desktop_auto_reconnect = auto_reconnect;
    return Engines::create(std::move(s));
}

DesktopMode bob() {
    DesktopMode m;
    m.kind = DesktopMode::User{"bob", false};
    return m;
}

struct HandOff : ::testing::Test {
    mendrel::test::Runtime rt;
    test::FrozenClock frozen;
    Desk desk;

    // One check-in pass; the pause after a success runs on the test clock.
    void pass(Engines& e) {
        test::run_stepping_clock(rt.executor(), console_handoff(e), 100ms);
    }
};

TEST(HandOffDelay, DoublesFromTenSecondsToFiveMinutes) {
    const std::vector<std::pair<uint32_t, int64_t>> table = {{0, 10},  {1, 20},  {2, 40},          {3, 80},
                                                             {4, 160}, {5, 300}, {10, 300}, {UINT32_MAX, 300}};
    for (auto [failures, seconds] : table) EXPECT_EQ(handoff_retry_delay(failures).count(), seconds) << failures;
}

TEST_F(HandOff, AutomaticTriesBackOffARequestTriesAtOnceAndASuccessConnectsTheSession) {
    auto e = engines_for(bob(), true);
    desk.failing(true);
    test::LogCapture logs("mendrel_agent::engines=info");

    pass(*e);  // no earlier failure: tried at once
    EXPECT_EQ(desk.tries(), 1u);
    EXPECT_EQ(read_lines(desk.tool.string() + ".args")[0], std::to_string(kHandoffSession) + " /dest:console");
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("desktop session disconnected; attempting console handoff session=" +
                            std::to_string(kHandoffSession) + " user=\"bob\" requested=false"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("console handoff failed: tscon " + std::to_string(kHandoffSession) +
                            " /dest:console failed: the console is taken"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find("retry_in_s=10"), std::string::npos) << lines[1];
    EXPECT_EQ(desktop_engine_snapshot(*e).state, DesktopState::disconnected);

    pass(*e);  // not due yet
    EXPECT_EQ(desk.tries(), 1u);
    Clock::advance(10s);
    pass(*e);
    EXPECT_EQ(desk.tries(), 2u);
    Clock::advance(20s);
    pass(*e);
    EXPECT_EQ(desk.tries(), 3u);
    // Three failures in a row: the next automatic try waits 40 s.
    Clock::advance(39s);
    pass(*e);
    EXPECT_EQ(desk.tries(), 3u);
    // A request tries at once; failing too, the wait becomes 80 s.
    e->request_handoff();
    pass(*e);
    EXPECT_EQ(desk.tries(), 4u);
    EXPECT_FALSE(e->handoff_requested());
    EXPECT_NE(logs.lines().back().find("retry_in_s=80"), std::string::npos) << logs.lines().back();
    Clock::advance(79s);
    pass(*e);
    EXPECT_EQ(desk.tries(), 4u);
    EXPECT_FALSE(desktop_engine_snapshot(*e).reconnected_at);

    desk.failing(false);
    Clock::advance(1s);
    pass(*e);
    EXPECT_EQ(desk.tries(), 5u);
    EXPECT_NE(logs.lines().back().find("console handoff succeeded session=" + std::to_string(kHandoffSession) +
                                       " user=\"bob\""),
              std::string::npos)
        << logs.lines().back();
    auto status = desktop_engine_snapshot(*e);
    EXPECT_TRUE(status.reconnected_at);
    EXPECT_EQ(status.state, DesktopState::active);
    EXPECT_TRUE(status.available);
    {
        EXPECT_EQ(e->handoff_failures(), 0u);
        ASSERT_TRUE(e->handoff_next());
        EXPECT_GT(*e->handoff_next(), Clock::now() + 9s);  // 10 s from the success
    }

    // Active: the state resets, so a later disconnection is tried at once.
    pass(*e);
    {
        EXPECT_FALSE(e->handoff_next());
    }
    desk.state("disconnected");
    pass(*e);
    EXPECT_EQ(desk.tries(), 6u);
}

TEST_F(HandOff, ALockedSessionOrAutoReconnectOffWaitsForARequest) {
    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "seen locked" : "auto reconnect off");
        desk.state("disconnected");
        const size_t before = desk.tries();
        auto e = engines_for(bob(), locked);
        e->cleanup().exchange_locked(locked);
        pass(*e);
        EXPECT_EQ(desk.tries(), before);
        if (locked) {
            EXPECT_EQ(desktop_engine_snapshot(*e).message,
                      "the session was locked when it was disconnected; the service does not connect it to the "
                      "console, a person logs on to it");
        }
        e->request_handoff();
        pass(*e);
        EXPECT_EQ(desk.tries(), before + 1);
        EXPECT_EQ(desktop_engine_snapshot(*e).state, DesktopState::active);
    }

    // A request that finds the session active is used up and does nothing.
    auto e = engines_for(bob(), false);
    e->request_handoff();
    pass(*e);
    EXPECT_FALSE(e->handoff_requested());
    desk.state("disconnected");
    pass(*e);
    EXPECT_EQ(desk.tries(), 2u);
}

TEST_F(HandOff, WithoutADesktopUserOnlyJudges) {
    DesktopMode console;
    console.kind = DesktopMode::Console{false};
    for (auto mode : {console, DesktopMode{}}) {
        auto e = engines_for(mode, true);
        e->request_handoff();
        pass(*e);
        EXPECT_EQ(desk.tries(), 0u);
        // The request stays for a pass that finds the user's session.
        EXPECT_TRUE(e->handoff_requested());
    }
    // No session of the user: nothing tried, the request stays.
    DesktopMode carol;
    carol.kind = DesktopMode::User{"carol", false};
    auto other = engines_for(carol, true);
    other->request_handoff();
    pass(*other);
    EXPECT_EQ(desk.tries(), 0u);
    EXPECT_TRUE(other->handoff_requested());
    EXPECT_EQ(desktop_engine_snapshot(*other).state, DesktopState::logged_off);
}

}  // namespace
}  // namespace mendrel::agent
