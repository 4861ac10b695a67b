// Trial runs and the end of exploration sessions on the simulated desktop,
// through a desktop worker child: the held desktop with both cleanups and
// their lines, a cleanup that leaves the desktop unclean, the 60 s wait for
// a busy desktop with its text, and the cleanup after a session with its
// notes.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "agent/explore/explore_close.hpp"
#include "agent/explore/explore_handler.hpp"
#include "agent/explore/explore_trial.hpp"
#include "agent/run_engines/engines.hpp"
#include "agent/support/browser_engine.hpp"
#include "core/error.hpp"
#include "desktop/client.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/held_process.hpp"
#include "support/log_capture.hpp"
#include "support/runtime.hpp"
#include "support/worker_child.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;
using json::Json;
using namespace std::chrono_literals;

// The desktop engine over a worker child on a described desktop in a
// session of this test program's own; its cleanups report what the test
// sets.
class SimDesktop : public DesktopSessions {
public:
    SimDesktop() {
        Json doc;
        doc["programs"][program] = Json::parse(R"({"windows": [{"title": "Order form", "x": 100, "y": 100,
            "width": 400, "height": 300, "controls": [
            {"role": "text", "name": "Order", "x": 10, "y": 10, "width": 80, "height": 20},
            {"role": "edit", "name": "Amount", "x": 10, "y": 40, "width": 80, "height": 20},
            {"role": "button", "name": "OK", "x": 10, "y": 70, "width": 80, "height": 24}]}]})");
        dir.write(doc);
        // A program that ends at once, before any window.
        std::filesystem::copy_file("/bin/true", quits, std::filesystem::copy_options::overwrite_existing);
        env.set("MENDREL_SIM_DESKTOP", dir.description().string());
        env.set("MENDREL_SIM_SESSION", std::to_string(0x33000000u | (uint32_t(::getpid()) & 0xffffffu)));
    }
    ~SimDesktop() override {
        if (client) desktop::end_worker(*client);
        if (spare) desktop::end_worker(*spare);
    }

    void check_desktop_session() override {}
    // A worker with the profiles, started now.
    asio::awaitable<std::shared_ptr<desktop::WorkerClient>> start() {
        auto started = co_await desktop::start_worker(test::test_binary(), false, kept);
        if (!started.ok()) throw Error(desktop::link_failure_text(started.error()));
        auto worker = std::move(started).value();
        desktop::ProfileMap profiles;
        profiles["form"] = desktop::AppProfile{program, {"600"}};
        profiles["quits"] = desktop::AppProfile{quits.string(), {}};
        co_await worker->set_profiles(profiles);
        co_return worker;
    }
    asio::awaitable<std::shared_ptr<desktop::WorkerClient>> ensure_desktop_worker() override {
        if (no_worker) throw Error(std::string("the desktop user has no session"));
        // A worker that was ended is replaced, as the engine replaces it:
        // by the one started beforehand when there is one.
        if (client && !desktop::worker_link_open(*client)) client = std::exchange(spare, nullptr);
        if (!client) client = co_await start();
        co_return client;
    }
    asio::awaitable<std::variant<std::string, AppRefused>> check_run_app_shared(
        std::shared_ptr<desktop::WorkerClient>, std::string app) override {
        co_return app;
    }
    asio::awaitable<std::vector<std::string>> clean_before_run(std::shared_ptr<desktop::WorkerClient>) override {
        if (unclean) throw Error(*unclean);
        co_return before;
    }
    asio::awaitable<std::vector<std::string>> clean_after_run(std::shared_ptr<desktop::WorkerClient>) override {
        ++cleaned_after;
        co_return after;
    }
    asio::awaitable<runner::MaskedResult> run_desktop_test(std::shared_ptr<desktop::WorkerClient>,
                                                        std::shared_ptr<const runner::PreparedTest>,
                                                        std::shared_ptr<const runner::RunOptions>) override {
        throw Error(std::string("not used by trial runs"));
    }

    test::DesktopDir dir;
    std::string program = dir.program("form.exe");
    std::filesystem::path quits = dir.dir() / "quits.exe";
    test::EnvGuard env;
    // The desktop's kept line mask, which each worker here begins with.
    std::shared_ptr<desktop::KeptLineMask> kept = std::make_shared<desktop::KeptLineMask>();
    std::shared_ptr<desktop::WorkerClient> client;
    std::shared_ptr<desktop::WorkerClient> spare;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::optional<std::string> unclean;
    bool no_worker = false;
    int cleaned_after = 0;
};

class ExploreDesktop : public ::testing::Test {
protected:
    ExploreDesktop() {
        EnginesSettings s;
        s.desktop_mode.kind = DesktopMode::Console{true};
        s.desktop_apps = {"*"};
        engines = Engines::create(std::move(s));
        sim = std::make_shared<SimDesktop>();
        engines->set_sessions(sim);
    }
    ~ExploreDesktop() override {
        // The worker's link goes on the runtime that serves it.
        auto release = [](std::shared_ptr<Engines> engines, std::shared_ptr<SimDesktop> sim) -> asio::awaitable<void> {
            engines->set_sessions(nullptr);
            sim.reset();
            co_return;
        };
        rt.run(release(std::move(engines), std::move(sim)));
    }

    Json trial(const std::string& script = "app.click({ role: 'button', name: 'OK' });") {
        Json test = {{"name", "form check"},
                     {"timeout", "60s"},
                     {"desktop", {{"app", "form"}}},
                     {"script", script},
                     {"script_hash", "h"}};
        return rt.run(run_trial(TrialServices{engines, nullptr, true}, session, Json{{"test", test}}));
    }

    bool desktop_free() const { return !desktop_holder(*engines) && engines->desktop_permits_free() == 1; }

    test::Runtime rt;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<SimDesktop> sim;
    Uuid session = Uuid::v4();
};

TEST_F(ExploreDesktop, ATrialRunsOnTheHeldDesktopBetweenItsCleanups) {
    sim->before = {"ended 1 process left on the desktop: x.exe", "emptied the clipboard"};
    sim->after = {"closed 1 window the run left: Order form"};
    test::LogCapture logs;
    Json answer = trial("print('clicked');\napp.click({ role: 'button', name: 'OK' });");
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["result"], "passed") << answer["message"];
    EXPECT_EQ(answer["output"],
              "clicked\n"
              "desktop cleanup before the run: ended 1 process left on the desktop: x.exe; emptied the clipboard\n"
              "desktop cleanup after the run: closed 1 window the run left: Order form\n");
    EXPECT_EQ(sim->cleaned_after, 1);
    EXPECT_TRUE(desktop_free());
    bool logged = false;
    for (const auto& line : logs.lines())
        logged = logged || (line.find("trial run finished") != std::string::npos &&
                            line.find("result=Passed") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(ExploreDesktop, AnUncleanDesktopIsTheRunsError) {
    sim->unclean = "the desktop is not as a run needs it: a window of notepad.exe stayed open";
    test::LogCapture logs;
    Json answer = trial();
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["result"], "error");
    EXPECT_EQ(answer["message"], "desktop: the desktop is not as a run needs it: a window of notepad.exe stayed open");
    EXPECT_EQ(answer["steps"], Json::array());
    EXPECT_EQ(answer["evidence"], Json::array());
    EXPECT_EQ(sim->cleaned_after, 0);
    EXPECT_TRUE(desktop_free());
    bool logged = false;
    for (const auto& line : logs.lines())
        logged = logged || (line.find("trial run finished") != std::string::npos &&
                            line.find("result=Error") != std::string::npos);
    EXPECT_TRUE(logged);
}

TEST_F(ExploreDesktop, ATrialWaitsSixtySecondsForABusyDesktop) {
    test::FrozenClock frozen;
    struct Case {
        std::optional<RunHolder> holder;
        std::string text;
    };
    RunHolder other;
    other.kind = RunKind::session;
    other.name = "calc";
    other.session = Uuid::v4();
    const Case cases[] = {
        {other, "the desktop of this runner stayed busy (exploration session of calc)"},
        {std::nullopt, "the desktop of this runner stayed busy"},
    };
    for (const auto& c : cases) {
        auto permit = engines->try_take_desktop();
        ASSERT_TRUE(permit);
        std::optional<DesktopHold> hold;
        if (c.holder) hold.emplace(engines->hold_desktop_with(std::move(*permit), *c.holder));
        Json test = {{"name", "form check"}, {"timeout", "60s"}, {"desktop", {{"app", "form"}}},
                     {"script", ""},         {"script_hash", "h"}};
        const auto started = Clock::now();
        Json answer = test::run_stepping_clock(
            rt.executor(), run_trial(TrialServices{engines, nullptr, true}, session, Json{{"test", test}}), 5s);
        EXPECT_EQ(answer, (Json{{"error", c.text}}));
        EXPECT_GE(Clock::now() - started, 60s);
        EXPECT_FALSE(sim->client) << "the worker is not started for a trial that never got the desktop";
        hold.reset();
        permit.reset();
        EXPECT_TRUE(desktop_free());
    }
}

TEST_F(ExploreDesktop, TheCleanupAfterASessionIsLoggedBeforeTheDesktopIsFree) {
    struct Case {
        std::vector<std::string> notes;
        bool no_worker;
        std::optional<std::string> line;
    };
    const Case cases[] = {
        {{"closed 1 window the run left: Order form", "emptied the clipboard"}, false,
         "desktop cleanup after the exploration session: closed 1 window the run left: Order form; emptied the "
         "clipboard"},
        {{}, false, std::nullopt},
        {{}, true, "desktop cleanup after the exploration session: no worker to clean up: the desktop user has no session"},
    };
    for (const auto& c : cases) {
        sim->after = c.notes;
        sim->no_worker = c.no_worker;
        test::LogCapture logs;
        RunHolder holder;
        holder.kind = RunKind::session;
        holder.name = "form";
        auto permit = engines->try_take_desktop();
        ASSERT_TRUE(permit);
        DesktopHold hold = engines->hold_desktop_with(std::move(*permit), holder);
        rt.run(release_session_desktop(*engines, std::move(hold)));
        EXPECT_TRUE(desktop_free());
        std::vector<std::string> cleanup_lines;
        for (const auto& line : logs.lines())
            if (line.find("desktop cleanup after") != std::string::npos) cleanup_lines.push_back(line);
        if (!c.line) {
            EXPECT_TRUE(cleanup_lines.empty());
        } else {
            ASSERT_EQ(cleanup_lines.size(), 1u);
            EXPECT_NE(cleanup_lines[0].find(*c.line), std::string::npos) << cleanup_lines[0];
        }
    }
}

TEST_F(ExploreDesktop, ADesktopSessionHoldsTheDesktopUntilItIsClosedAndCleaned) {
    sim->after = {"closed 1 window the run left: Order form"};
    auto api = build_api_client("http://127.0.0.1:9", std::nullopt, std::nullopt, std::nullopt);
    auto service = ExploreService::create(api, "token", engines, 2, true, std::nullopt, nullptr);
    auto answer = [&](std::shared_ptr<ExploreService> on, Uuid id, std::string op, Json body) {
        ExploreRequest r{Uuid::v4(), id, std::move(op), std::move(body)};
        return rt.run(explore_request_answer(std::move(on), r));
    };
    Json first = answer(service, session, "open", {{"app", "form"}});
    EXPECT_EQ(first["result"], "passed") << first.dump();
    EXPECT_EQ(first["app"], "form");
    EXPECT_EQ(first["title"], "Order form");
    auto holder = desktop_holder(*engines);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder_text(*holder), "exploration session of form");

    const Json busy = {{"error", "the desktop of this runner is busy: exploration session of form; try again shortly"}};
    EXPECT_EQ(answer(service, Uuid::v4(), "open", {{"app", "form"}}), busy);

    test::LogCapture logs;
    EXPECT_EQ(answer(service, session, "close", Json()), Json::object());
    EXPECT_TRUE(desktop_free());
    EXPECT_EQ(sim->cleaned_after, 1);
    std::vector<std::string> wanted = {"exploration session stopped",
                                       "desktop cleanup after the exploration session: closed 1 window the run left: "
                                       "Order form"};
    for (const auto& w : wanted) {
        bool found = false;
        for (const auto& line : logs.lines()) found = found || line.find(w) != std::string::npos;
        EXPECT_TRUE(found) << w;
    }

    // The refusals that need no session.
    auto off = ExploreService::create(api, "token", engines, 0, false, std::nullopt, nullptr);
    const std::string browser_only =
        "this runner explores with its browser only: desktop exploration needs explore_desktop = true, which makes "
        "its desktop untrusted (docs/tests.md §4.2)";
    auto no_desktop = ExploreService::create(api, "token", engines, 2, false, std::nullopt, nullptr);
    struct Case {
        std::shared_ptr<ExploreService> on;
        std::string op;
        Json body;
        Json expected;
    };
    const Case cases[] = {
        {service, "Open", Json(), {{"error", "unknown request Open; update Mendrel Agent"}}},
        {service, "open ", Json(), {{"error", "unknown request open ; update Mendrel Agent"}}},
        {off, "open", Json::object(), {{"error", "exploration is not enabled on this runner"}}},
        {off, "try", Json::object(), {{"error", "exploration is not enabled on this runner"}}},
        {service, "open", Json(), {{"error", "invalid open request: invalid type: null, expected struct OpenOptions"}}},
        {no_desktop, "open", {{"app", "form"}}, {{"error", browser_only}}},
        {service, "do", Json(), {{"error", "this runner does not hold the session (it restarted, or the session expired)"}}},
        {off, "close", Json(), Json::object()},
        {service, "run", Json(), {{"error", "this runner runs no monitors"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.on, Uuid::v4(), c.op, c.body), c.expected) << c.op;
    EXPECT_TRUE(desktop_free());
}

// The answer to one request, which it keeps while it is served.
asio::awaitable<Json> request_answer(std::shared_ptr<ExploreService> service, ExploreRequest request) {
    co_return co_await explore_request_answer(std::move(service), request);
}

// The session's worker stops (SIGSTOP) while the session is open: before
// a `do` whose click waits on it to the script's end, or before an
// `observe` whose answer asks it what it shows. The session ends the
// silent worker as a run's end ends one, within the request's own bound
// (the script's 30 s and the answer's 15 s), and answers with the worker's
// message; the session is gone, the desktop free, and the next trial gets a
// fresh worker. On the real clock: the script's own code runs meanwhile,
// which a stepped clock would not wait for.
TEST_F(ExploreDesktop, AStoppedWorkerIsEndedWithinTheRequestsBoundAndNamedInTheAnswer) {
    struct Case {
        const char* op;
        Json body;
        std::string pending;  // the oldest request the worker left unanswered
        Clock::duration bound;
    };
    const Case cases[] = {
        {"do", Json{{"script", "app.click({ role: 'button', name: 'OK' });"}}, "find", 30s + 15s},
        {"observe", Json::object(), "state", 15s},
    };
    auto api = build_api_client("http://127.0.0.1:9", std::nullopt, std::nullopt, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        auto service = ExploreService::create(api, "token", engines, 2, true, std::nullopt, nullptr);
        auto answer = [&](Uuid id, std::string op, Json body) {
            return request_answer(service, ExploreRequest{Uuid::v4(), id, std::move(op), std::move(body)});
        };
        const Uuid id = Uuid::v4();
        Json opened = rt.run(answer(id, "open", {{"app", "form"}}));
        ASSERT_EQ(opened["result"], "passed") << opened.dump();
        // The worker the cleanup after the session gets, started now: no
        // start runs on the stepped clock.
        sim->spare = rt.run(sim->start());
        const auto pid = desktop::worker_process_id(*sim->client);
        ASSERT_TRUE(pid);
        const auto worker = test::HeldProcess::find(static_cast<pid_t>(*pid), "desktop-worker");
        ASSERT_TRUE(worker);
        ASSERT_TRUE(worker->stop());

        const auto started = Clock::now();
        Json got = rt.run(answer(id, c.op, c.body));
        const auto took = Clock::now() - started;
        worker->signal(SIGKILL);  // the session ended it already, or its kill is on its way
        ASSERT_TRUE(got.contains("error")) << got.dump();
        const std::string error = got["error"].get<std::string>();
        EXPECT_TRUE(error.starts_with("desktop: the worker did not answer " + c.pending + " for ")) << error;
        EXPECT_TRUE(error.ends_with("s and was ended; open a new session")) << error;
        EXPECT_LE(took, c.bound);
        std::printf("[ figure ] a stopped worker met by %s: answered after %.1f s (bound %.0f s)\n", c.op,
                    std::chrono::duration<double>(took).count(), std::chrono::duration<double>(c.bound).count());

        // The session is gone and its desktop cleaned and free; a trial runs
        // on a fresh worker.
        EXPECT_EQ(rt.run(answer(id, "do", {{"script", ""}})),
                  (Json{{"error", "this runner does not hold the session (it restarted, or the session expired)"}}));
        EXPECT_TRUE(desktop_free());
        Json tried = trial();
        EXPECT_EQ(tried["result"], "passed") << tried.dump();
        ASSERT_TRUE(sim->client);
        EXPECT_NE(desktop::worker_process_id(*sim->client), pid);
    }
}

// An app that exits before it shows a window is told so when the session
// opens, with its exit status, at once: not waited on for a window.
TEST_F(ExploreDesktop, AnAppThatExitsAtOnceIsToldAsExitedWithItsStatus) {
    auto api = build_api_client("http://127.0.0.1:9", std::nullopt, std::nullopt, std::nullopt);
    auto service = ExploreService::create(api, "token", engines, 2, true, std::nullopt, nullptr);
    ExploreRequest open{Uuid::v4(), session, "open", {{"app", "quits"}}};
    const auto started = std::chrono::steady_clock::now();
    Json answer = rt.run(explore_request_answer(service, open));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer, (Json{{"error", "start: quits exited before showing a window (status 0)"}}));
    // Well inside the window wait's 30 s.
    EXPECT_LT(took, 10s);
    std::printf("[ figure ] an app that exits at once: told after %.2f s\n",
                std::chrono::duration<double>(took).count());
    EXPECT_TRUE(desktop_free());
}

}  // namespace
}  // namespace mendrel::agent
