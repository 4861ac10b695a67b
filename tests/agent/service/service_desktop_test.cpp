// The service loop's desktop work against the listener stand-in, with the
// desktop user's session on the simulated desktop: the console hand-off
// before the identity is settled, and the desktop's preparation before each
// check-in (the worker kept running, an unclean desktop cleaned again when
// no run holds it, the screen refreshed, a second hand-off, no worker in a
// locked, disconnected or logged-off session), with the dropped results
// counted before it.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "agent/support/case_result.hpp"
#include "agent/run_engines/desktop_engine.hpp"
#include "agent/service/result_queue.hpp"
#include "agent/service/service_loop.hpp"
#include "agent/service/service_support.hpp"
#include "core/task.hpp"
#include "desktop/client.hpp"
#include "agent/support/kept_worker.hpp"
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
    test::DesktopDir desk;
    test::EnvGuard env{{"MENDREL_AGENT_TOKEN", std::nullopt},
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
        if (engines) test::end_kept_worker(runtime, *engines);
    }

    // The worker kept in the slot, read once the service's work has let go
    // of the slot: dropping the service's task asks for its end, and its
    // desktop check may still hold the slot a moment.
    std::shared_ptr<desktop::WorkerClient> kept_worker() { return runtime.run(engines->kept_worker()); }

    // The user's session, as the simulated desktop describes it; `faults`
    // for the worker.
    void describe(const std::string& session_state, bool locked = false, bool admin = false,
                  const std::string& user = "erin", const Json& faults = Json::object()) {
        desk.write(Json{{"sessions", Json::array({Json{{"id", kSession},
                                                       {"user", user},
                                                       {"state", session_state},
                                                       {"locked", locked},
                                                       {"admin", admin}}})},
                        {"faults", faults}});
    }
    // A worker that never answers `state`: the check-in's screen refresh
    // waits out its 5 s on the test clock, a window in the middle of the
    // desktop's preparation.
    void describe_stuck(const std::string& session_state) {
        describe(session_state, false, false, "erin", Json{{"hang", "state"}});
    }
    // tscon: connects the disconnected session to the console.
    fs::path install_tscon() {
        const fs::path tool = desk.dir() / "System32" / "tscon.exe";
        fs::create_directories(tool.parent_path());
        std::ofstream(tool) << "#!/bin/sh\n"
                               "echo \"$@\" >> \"$0.args\"\n"
                               "sed -i 's/\"disconnected\"/\"active\"/' \"$MENDREL_SIM_DESKTOP\"\n";
        fs::permissions(tool, fs::perms::owner_all, fs::perm_options::add);
        return tool;
    }
    void make_engines(bool auto_reconnect = false) {
        EnginesSettings s;
        s.desktop_mode.kind = DesktopMode::User{"erin", false};
        s.desktop_apps = {"*"};
        s.desktop_auto_reconnect = auto_reconnect;
        s.chromium = "/nonexistent/chromium";
        engines = Engines::create(std::move(s));
        install_desktop_sessions(*engines);
    }
    // A worker already running in the session, as one a run left.
    void running_worker() {
        auto started = runtime.run(desktop::start_worker(test::test_binary(), false, engines->kept_line_mask()));
        ASSERT_TRUE(started.ok()) << desktop::link_failure_text(started.error());
        runtime.run(engines->keep_worker(std::move(started).value()));
    }
    void start(bool enrollment_token = true, ServiceHooks hooks = {}) {
        RunConfig config;
        config.server_url = listener->url();
        if (enrollment_token) config.enrollment_token = "enroll-secret";
        config.state_dir = state;
        config.chromium = state / "no-chromium";
        config.desktop_user = "erin";
        hooks.engines = engines;
        task = AbortOnDrop(spawn_task(runtime.executor(), run_service(config, std::move(hooks))));
    }
    // The desktop part of the first check-in's report.
    Json first_desktop() { return checkin(1).value("desktop", Json()); }
    // The report of the n-th check-in (from 1).
    Json checkin(size_t n) {
        EXPECT_TRUE(listener->wait_exchanges("checkin", n));
        const auto exchanges = listener->exchanges("checkin");
        if (exchanges.size() < n) return Json();
        return json::parse(exchanges[n - 1].body);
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
        if (held) run = engines->try_take_desktop();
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
        run.reset();
        test::end_kept_worker(runtime, *engines);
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
        std::string user = "erin";
    };
    const std::string admin_refusal =
        "desktop_user erin is an administrator; desktop tests need an account without administrator rights "
        "(allow_admin_desktop_user = true runs them anyway, and the runner then receives no secret values)";
    const std::vector<Case> cases = {
        {"active", true, false, "locked", std::nullopt},
        {"disconnected", false, false, "disconnected", std::nullopt},
        // Only another user is logged on.
        {"active", false, false, "logged-off", std::nullopt, "frank"},
        {"active", false, true, "failed", "desktop worker: " + admin_refusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop_state);
        test::LogCapture logs("info");
        describe(c.state, c.locked, c.admin, c.user);
        make_engines();
        listener = std::make_unique<test::FakeListener>();
        start();
        const Json desktop = first_desktop();
        task = AbortOnDrop();
        EXPECT_EQ(desktop["state"], c.desktop_state);
        EXPECT_FALSE(kept_worker());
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
    EXPECT_TRUE(kept_worker());
    EXPECT_EQ(lines_with(logs, "desktop worker started"), 1u);
}

// A session that an RDP client leaves while the check-in prepares the
// desktop is handed to the console again before the report is built.
TEST_F(DesktopLoop, TheSecondHandOffComesAfterTheDesktopWork) {
    test::LogCapture logs("info");
    describe("active");
    make_engines(true);
    running_worker();
    describe_stuck("active");
    const fs::path tool = install_tscon();
    start();
    // Asleep: the result upload's idle wait and the screen refresh's limit.
    ASSERT_TRUE(Clock::wait_for_sleepers(2));
    EXPECT_FALSE(fs::exists(tool.string() + ".args"));
    describe_stuck("disconnected");
    Clock::advance(5s);
    ASSERT_TRUE(Clock::wait_for_sleepers(2));  // the pause after the hand-off
    EXPECT_TRUE(fs::exists(tool.string() + ".args"));
    EXPECT_EQ(listener->exchanges("checkin").size(), 0u);
    Clock::advance(500ms);
    const Json desktop = first_desktop();
    task = AbortOnDrop();
    EXPECT_EQ(desktop["state"], "active") << desktop.dump();
    EXPECT_TRUE(desktop.contains("reconnected_at")) << desktop.dump();
    EXPECT_EQ(lines_with(logs, "console handoff succeeded"), 1u);
}

// The dropped results are counted as the turn starts: one dropped while
// the desktop is prepared goes to the next check-in, and only once.
TEST_F(DesktopLoop, ADropDuringTheDesktopWorkGoesToTheNextCheckin) {
    describe("active");
    make_engines();
    running_worker();
    describe_stuck("active");
    ServiceHooks hooks;
    Watch<uint64_t> session_change = hooks.session_change;
    auto shared = std::make_shared<std::promise<std::shared_ptr<ServiceRunState>>>();
    hooks.started_for_testing = [shared](std::shared_ptr<ServiceRunState> s) { shared->set_value(std::move(s)); };
    auto state_of = shared->get_future();
    start(true, std::move(hooks));
    ASSERT_TRUE(Clock::wait_for_sleepers(2));  // in the screen refresh
    const auto service = state_of.get();
    runner::RunResult old;
    old.run_id = Uuid::v7();
    old.test = "t";
    old.started_at = Clock::system_now() - std::chrono::hours(48);
    service->results()->push(test::masked(old));
    service->results()->expire(Clock::system_now());
    ASSERT_EQ(service->results()->dropped(), 1u);
    Clock::advance(5s);
    EXPECT_EQ(checkin(1)["results_dropped"], 0);
    // The next turns skip the desktop work: the session is locked.
    describe("active", true);
    session_change.set(1);
    EXPECT_EQ(checkin(2)["results_dropped"], 1);
    session_change.set(2);
    EXPECT_EQ(checkin(3)["results_dropped"], 0);
    task = AbortOnDrop();
    EXPECT_EQ(service->results()->dropped(), 0u);
}

// A runner that has no identity yet, and no enrollment token to get one,
// still hands the disconnected session to the console.
TEST_F(DesktopLoop, TheHandOffComesBeforeTheIdentity) {
    test::LogCapture logs("error");
    describe("disconnected");
    const fs::path tool = install_tscon();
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
