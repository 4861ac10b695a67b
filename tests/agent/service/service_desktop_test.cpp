// The service loop's desktop work against the listener stand-in, with the
// desktop user's session on the simulated desktop: the console hand-off
// before the identity is settled, and the desktop's preparation before each
// check-in (the worker kept running, an unclean desktop cleaned again when
// no run holds it, the screen refreshed, no worker in a locked session).

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/engines/desktop_engine.hpp"
#include "agent/service/service_loop.hpp"
#include "agent/service/service_support.hpp"
#include "core/task.hpp"
#include "desktop/client.hpp"
#include "support/clock_steps.hpp"
#include "support/log_capture.hpp"
#include "support/worker_child.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using json::Json;
using namespace std::chrono_literals;

const uint32_t kSession = 0x57000000u | uint32_t(::getpid() & 0xffffff);

size_t lines_with(const test::LogCapture& logs, const std::string& part) {
    size_t n = 0;
    for (const auto& l : logs.lines()) n += l.find(part) != std::string::npos;
    return n;
}

struct DesktopLoop : ::testing::Test {
    service_test::NoProxyEnv no_proxy;
    testing::DesktopDir desk;
    testing::EnvGuard env{{"MENDREL_AGENT_TOKEN", std::nullopt},
                          {"MENDREL_INSTANCE_ID", std::nullopt},
                          {"MENDREL_SIM_DESKTOP", desk.description().string()},
                          {"MENDREL_SIM_SESSION", std::to_string(kSession)},
                          {"MENDREL_SYSTEM_ROOT", (desk.dir() / "system").string()},
                          {"SystemRoot", desk.dir().string()}};
    test::FrozenClock frozen;
    // One listener per run of the service, so each reads its own first
    // check-in.
    std::unique_ptr<test::FakeListener> listener = std::make_unique<test::FakeListener>();
    service_test::Runtime runtime;
    fs::path state = desk.dir() / "state";
    std::shared_ptr<Engines> engines;
    AbortOnDrop task;

    DesktopLoop() {
        Clock::use_test_time();
        fs::create_directories(state);
    }
    ~DesktopLoop() override {
        task = AbortOnDrop();
        if (engines && engines->worker_slot) desktop::end_worker(*engines->worker_slot);
    }

    // The user's session, as the simulated desktop describes it.
    void describe(const std::string& session_state, bool locked = false, bool admin = false) {
        desk.write(Json{{"sessions", Json::array({Json{{"id", kSession},
                                                       {"user", "erin"},
                                                       {"state", session_state},
                                                       {"locked", locked},
                                                       {"admin", admin}}})}});
    }
    void make_engines(bool auto_reconnect = false) {
        EnginesSettings s;
        s.desktop_mode.kind = DesktopMode::User{"erin", false};
        s.desktop_apps = {"*"};
        s.desktop_auto_reconnect = auto_reconnect;
        engines = Engines::create(std::move(s));
        engines->browser.configured_chromium = "/nonexistent/chromium";
        install_desktop_sessions(*engines);
    }
    // A worker already running in the session, as one a run left.
    void running_worker() {
        auto started = runtime.run(desktop::start_worker(testing::test_binary(), false));
        ASSERT_TRUE(started.ok()) << desktop::link_failure_text(started.error());
        engines->worker_slot = std::move(started).value();
    }
    void start(bool enrollment_token = true) {
        RunConfig config;
        config.server_url = listener->url();
        if (enrollment_token) config.enrollment_token = "enroll-secret";
        config.state_dir = state;
        config.chromium = state / "no-chromium";
        config.desktop_user = "erin";
        ServiceHooks hooks;
        hooks.engines = engines;
        task = AbortOnDrop(spawn_task(runtime.executor(), run_service(config, std::move(hooks))));
    }
    // The desktop part of the first check-in's report.
    Json first_desktop() {
        EXPECT_TRUE(listener->wait_exchanges("checkin", 1));
        auto body = json::parse(listener->exchanges("checkin").front().body);
        return body.value("desktop", Json());
    }
};

// A cleanup that left the desktop unclean is tried again before the next
// check-in, but not while a run holds the desktop; the worker's screen is
// read again on the way.
TEST_F(DesktopLoop, AnUncleanDesktopIsCleanedAgainOnlyWhenNoRunHoldsIt) {
    describe("active");
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held by a run" : "free");
        make_engines();
        running_worker();
        set_cleanup_outcome(*engines, std::string("a dialog stayed open"));
        std::optional<SemaphorePermit> run;
        if (held) run = engines->desktop_permit.try_acquire();
        listener = std::make_unique<test::FakeListener>();
        start();
        const Json desktop = first_desktop();
        task = AbortOnDrop();
        if (held) {
            EXPECT_EQ(desktop["state"], "failed");
            EXPECT_EQ(desktop["message"], "the desktop cleanup left it unclean: a dialog stayed open");
            EXPECT_EQ(cleanup_outcome(*engines), "a dialog stayed open");
            EXPECT_FALSE(desktop.contains("screen"));  // the state request waits for a free desktop too
        } else {
            EXPECT_EQ(desktop["state"], "active") << desktop.dump();
            EXPECT_EQ(desktop["available"], true);
            EXPECT_FALSE(cleanup_outcome(*engines));
            EXPECT_TRUE(desktop.contains("screen")) << desktop.dump();
        }
        desktop::end_worker(*engines->worker_slot);
        engines->worker_slot.reset();
    }
}

// No worker is started while the session is locked, disconnected or logged
// off; a failed start in a session that can take one is a warning, and the
// check-in goes on.
TEST_F(DesktopLoop, TheWorkerStartsOnlyInASessionThatShowsADesktop) {
    struct Case {
        std::string state;
        bool locked;
        bool admin;
        std::string desktop_state;
        std::optional<std::string> warning;
    };
    const std::string admin_refusal =
        "desktop_user erin is an administrator; desktop tests need an account without administrator rights "
        "(allow_admin_desktop_user = true runs them anyway, and the runner then receives no secret values)";
    const std::vector<Case> cases = {
        {"active", true, false, "locked", std::nullopt},
        {"disconnected", false, false, "disconnected", std::nullopt},
        {"active", false, true, "failed", "desktop worker: " + admin_refusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop_state);
        test::LogCapture logs("info");
        describe(c.state, c.locked, c.admin);
        make_engines();
        listener = std::make_unique<test::FakeListener>();
        start();
        const Json desktop = first_desktop();
        task = AbortOnDrop();
        EXPECT_EQ(desktop["state"], c.desktop_state);
        EXPECT_FALSE(engines->worker_slot);
        EXPECT_EQ(lines_with(logs, "desktop worker started"), 0u);
        if (c.warning)
            EXPECT_EQ(lines_with(logs, *c.warning), 1u) << ::testing::PrintToString(logs.lines());
        else
            EXPECT_EQ(lines_with(logs, "desktop worker: "), 0u);
    }
    // An active session gets its worker before the check-in.
    test::LogCapture logs("info");
    describe("active");
    make_engines();
    listener = std::make_unique<test::FakeListener>();
    start();
    EXPECT_EQ(first_desktop()["state"], "active");
    task = AbortOnDrop();
    EXPECT_TRUE(engines->worker_slot);
    EXPECT_EQ(lines_with(logs, "desktop worker started"), 1u);
}

// A runner that has no identity yet, and no enrollment token to get one,
// still hands the disconnected session to the console.
TEST_F(DesktopLoop, TheHandOffComesBeforeTheIdentity) {
    test::LogCapture logs("error");
    describe("disconnected");
    const fs::path tool = desk.dir() / "System32" / "tscon.exe";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\n"
                           "echo \"$@\" >> \"$0.args\"\n"
                           "sed -i 's/\"disconnected\"/\"active\"/' \"$MENDREL_SIM_DESKTOP\"\n";
    fs::permissions(tool, fs::perms::owner_all, fs::perm_options::add);
    make_engines(true);
    start(false);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));  // the pause after the hand-off
    Clock::advance(500ms);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));  // the minute without a token
    EXPECT_TRUE(fs::exists(tool.string() + ".args"));
    EXPECT_EQ(lines_with(logs, "not enrolled and no enrollment token configured"), 1u);
    EXPECT_TRUE(desktop_engine_snapshot(*engines).reconnected_at);
    EXPECT_EQ(desktop_engine_snapshot(*engines).state, DesktopState::active);
    EXPECT_TRUE(listener->server().requests().empty());
}

}  // namespace
}  // namespace mendrel::agent
