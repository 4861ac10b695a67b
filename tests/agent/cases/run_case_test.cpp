// A desktop case against a scripted desktop engine: it waits for the
// desktop with its note, cleans before and after, runs, and its result
// reaches the spool with the cleanup lines; a desktop held by another case
// for the whole wait ends the case with the holder in its message. A case's
// run request takes its bounds and its secrets.

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/support/room_for_all.hpp"
#include "agent/cases/case_loop.hpp"
#include "agent/cases/run_case.hpp"
#include "agent/support/status_edits.hpp"
#include "agent/support/no_proxy_env.hpp"
#include "support/clock_steps.hpp"
#include "support/fake_listener.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

using test_support::kRoomForAll;

namespace asio = boost::asio;

class DesktopDouble : public DesktopSessions {
public:
    explicit DesktopDouble(std::shared_ptr<test::PendingEdits<DesktopStatus>> d) : desktop(std::move(d)) {}
    void check_desktop_session() override {
        desktop->edit([](DesktopStatus& status) { status.available = true; });
    }
    asio::awaitable<std::shared_ptr<desktop::WorkerClient>> ensure_desktop_worker() override {
        calls.push_back("worker");
        // Any non-null handle stands for the worker here.
        co_return std::shared_ptr<desktop::WorkerClient>(reinterpret_cast<desktop::WorkerClient*>(this),
                                                         [](desktop::WorkerClient*) {});
    }
    asio::awaitable<std::variant<std::string, AppRefused>> check_run_app_shared(
        std::shared_ptr<desktop::WorkerClient>, std::string app) override {
        calls.push_back("check " + app);
        co_return std::string("Notepad");
    }
    asio::awaitable<std::vector<std::string>> clean_before_run(std::shared_ptr<desktop::WorkerClient>) override {
        calls.push_back("clean before");
        co_return std::vector<std::string>{"ended 1 process left on the desktop: x.exe", "emptied the clipboard"};
    }
    asio::awaitable<std::vector<std::string>> clean_after_run(std::shared_ptr<desktop::WorkerClient>) override {
        calls.push_back("clean after");
        if (after_clean) after_clean();
        co_return after_lines;
    }
    asio::awaitable<runner::MaskedResult> run_desktop_test(std::shared_ptr<desktop::WorkerClient>,
                                                           std::shared_ptr<const runner::PreparedTest> test,
                                                           std::shared_ptr<const runner::RunOptions> options) override {
        calls.push_back("run " + std::get<documents::Desktop>(test->target).app);
        live_seen = options->live;
        auto r = runner::RunResult::start(*test, "");
        r.result = runner::RunOutcome::Passed;
        r.message.reset();
        r.output = "printed";
        co_return runner::ResultMasker::mask(std::move(r), Secrets());
    }
    std::shared_ptr<test::PendingEdits<DesktopStatus>> desktop;
    std::vector<std::string> calls;
    // The live state the run was given, and a look around after its
    // cleanup.
    std::shared_ptr<runner::LiveState> live_seen;
    std::function<void()> after_clean;
    std::vector<std::string> after_lines{"closed 1 window the run left: Untitled"};
};

DispatchedCase desktop_case() {
    DispatchedCase d;
    d.case_id = Uuid::v4();
    d.attempt = 1;
    d.run = Uuid::v7();
    d.revision = 4;
    d.test.name = "notes";
    d.test.timeout = "30s";
    d.test.desktop = json::Json{{"app", "notepad"}};
    d.test.script = "app.step('a', () => {})";
    d.test.script_hash = "h";
    d.bounds.timeout_ms = 30000;
    return d;
}

class DesktopCase : public ::testing::Test {
protected:
    DesktopCase() {
        EnginesSettings s;
        s.desktop_mode.kind = DesktopMode::User{"tester", false};
        s.desktop_apps = {"*"};
        engines = edits.engines(s);
        double_ = std::make_shared<DesktopDouble>(edits.desktop);
        engines->set_sessions(double_);
        auto api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt);
        CaseSpool spool;
        worker = std::make_shared<CaseWorker>(api, listener.options().runner_token, engines, std::move(spool), 2, pool);
    }

    // Claims the case as the case loop would and runs it to its end.
    void run(const DispatchedCase& d, Clock::duration step = std::chrono::seconds(1)) {
        CasePoll poll;
        poll.cases.push_back(d);
        auto claimed = claim_case(*worker, poll, {}, kRoomForAll);
        test::FrozenClock frozen;
        test::run_stepping_clock(rt.executor(), run_case(d, worker, claimed[0].second), step);
    }

    runner::RunResult spooled() {
        return worker->with_spool([](CaseSpool& s) { return s.entries.begin()->second.result->get(); });
    }

    test::NoProxyEnv no_proxy;
    test::FakeListener listener;
    asio::thread_pool pool{1};
    test::Runtime rt{1};
    test::StatusEditors edits;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<DesktopDouble> double_;
    std::shared_ptr<CaseWorker> worker;

    ~DesktopCase() override { rt.stop(); }
};

// The cleanup names the windows the run left by their titles, which are
// the run's text: they reach the result masked, after the run's own
// masking has ended.
TEST_F(DesktopCase, TheCleanupsLinesInTheOutputAreMaskedWithTheCasesSecrets) {
    listener.script("cases/poll", test::answer(200, R"({"cases":[],"cancel":[]})"));
    auto d = desktop_case();
    d.test.secrets = {{"pw", "pw"}};
    d.secrets = {{"pw", "Zq8vK2mW7xR4pL9t"}};
    double_->after_lines = {"closed 1 window the run left: Login Zq8vK2mW7xR4pL9t - " + std::string(3000, 'x')};
    run(d);
    auto r = spooled();
    ASSERT_TRUE(r.output);
    EXPECT_EQ(r.output->find("Zq8vK2"), std::string::npos) << *r.output;
    const std::string shown = "desktop cleanup after the run: closed 1 window the run left: Login <secret:pw> - ";
    const size_t at = r.output->find(shown);
    ASSERT_NE(at, std::string::npos) << *r.output;
    // The line is cut as a shown text is.
    const std::string line = r.output->substr(at, r.output->find('\n', at) - at);
    EXPECT_LE(line.size(), 1024u);
    EXPECT_TRUE(line.ends_with("\u2026")) << line.substr(line.size() - 20);
}

TEST_F(DesktopCase, CleansRunsAndCleansAgainWithBothCleanupsInTheOutput) {
    listener.script("cases/poll", test::answer(200, R"({"cases":[],"cancel":[]})"));
    auto d = desktop_case();
    // The run is registered for live views until it has let the desktop
    // go, and writes the registration's state.
    auto relay = LiveRelay::with_post(
        true,
        [](Uuid, runner::LiveFrame) -> asio::awaitable<runner::LivePostOutcome> {
            co_return runner::LivePostOutcome::Watching;
        },
        engines, rt.executor());
    const auto key = LiveRunKind::case_run(d.case_id);
    std::vector<std::string> live;
    std::shared_ptr<runner::LiveState> registered;
    worker->register_live = [&](const Uuid& id, const std::string& test, bool desktop) {
        live.push_back(id.text() + " " + test + (desktop ? " desktop" : " browser"));
        auto reg = relay->register_run(LiveRunKind::case_run(id), test, runner::RunKind::case_run,
                                       desktop ? runner::EngineKind::desktop : runner::EngineKind::browser,
                                       std::nullopt);
        registered = reg->state();
        return reg;
    };
    double_->after_clean = [&] { live.push_back(relay->slot(key) ? "registered after the cleanup" : "gone"); };
    run(d);
    EXPECT_EQ(live, (std::vector<std::string>{d.case_id.text() + " notes desktop", "registered after the cleanup"}));
    EXPECT_TRUE(registered && double_->live_seen == registered);
    EXPECT_FALSE(relay->slot(key));
    EXPECT_EQ(double_->calls,
              (std::vector<std::string>{"worker", "check notepad", "clean before", "run Notepad", "clean after"}));
    auto r = spooled();
    EXPECT_EQ(r.result, runner::RunOutcome::Passed);
    EXPECT_EQ(r.case_id, d.case_id);
    EXPECT_EQ(r.attempt, 1u);
    EXPECT_EQ(r.revision, 4);
    EXPECT_EQ(r.output,
              "printed\ndesktop cleanup before the run: ended 1 process left on the desktop: x.exe; emptied the "
              "clipboard\ndesktop cleanup after the run: closed 1 window the run left: Untitled\n");
    // The start report went out with the case alone, marked started.
    auto reports = listener.exchanges("cases/poll");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].body, R"({"capacity":{"browser":0,"desktop":false},"held":[{"case":")" + d.case_id.text() +
                                   R"(","attempt":1,"started":true}]})");
    EXPECT_TRUE(worker->held().size() == 1 && worker->held()[0].started);
    EXPECT_FALSE(desktop_holder(*engines));
}

TEST_F(DesktopCase, ACancelBeforeTheRunStillCleansAfterIt) {
    auto d = desktop_case();
    listener.script("cases/poll",
                    test::answer(200, R"({"cases":[],"cancel":[")" + d.case_id.text() + R"("]})"));
    run(d);
    EXPECT_EQ(double_->calls, (std::vector<std::string>{"worker", "check notepad", "clean before", "clean after"}));
    auto r = spooled();
    EXPECT_EQ(r.result, runner::RunOutcome::Error);
    EXPECT_EQ(r.message, "cancelled before it started");
    EXPECT_NE(r.output->find("desktop cleanup after the run: "), std::string::npos);
}

TEST_F(DesktopCase, ADesktopHeldByAnotherCaseForTheWholeWaitEndsTheCase) {
    RunHolder other;
    other.kind = RunKind::case_run;
    other.name = "checkout";
    DesktopHold held = *engines->try_hold_desktop(other);
    auto d = desktop_case();
    run(d);
    EXPECT_TRUE(double_->calls.empty());
    auto r = spooled();
    EXPECT_EQ(r.message, "desktop: the desktop of this runner stayed busy (case checkout)");
    EXPECT_TRUE(listener.exchanges("cases/poll").empty());
    // The note was cleared when the wait ended.
    EXPECT_TRUE(worker->held().size() == 1 && !worker->held()[0].note);
    EXPECT_EQ(desktop_holder(*engines)->name, "checkout");
}

// A case's test: the case's bounds as its limits, and each secret the
// case delivers known (the values the run masks), one it
// withholds withheld for the case's reason, and without a reason the case
// refused.
TEST(CaseRunRequest, TheCasesBoundsAndSecrets) {
    auto d = desktop_case();
    d.bounds.max_actions = 9;
    d.bounds.max_pages = 2;
    d.test.secrets = {{"pw", "shop@v2"}, {"key", "api"}};
    d.secrets = {{"shop", "s3cr3t"}};
    struct Case {
        std::optional<std::string> withheld;
        std::map<std::string, std::optional<std::string>> expected;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"its grant does not allow this host", {{"key", "its grant does not allow this host"}}, std::nullopt},
        {std::nullopt, {}, "secret api was not delivered to this runner (its grant must select this host)"},
    };
    for (const auto& c : cases) {
        d.secrets_withheld = c.withheld;
        auto prepared = prepare_case_run(d);
        if (c.refusal) {
            ASSERT_EQ(prepared.index(), 1u);
            EXPECT_EQ(std::get<1>(prepared), *c.refusal);
            continue;
        }
        ASSERT_EQ(prepared.index(), 0u) << std::get<1>(prepared);
        const auto& test = *std::get<0>(prepared);
        EXPECT_EQ(test.timeout, std::chrono::seconds(30));
        EXPECT_EQ(test.bounds.timeout, std::chrono::seconds(30));
        EXPECT_EQ(test.bounds.max_actions, 9u);
        EXPECT_EQ(test.bounds.max_pages, 2u);
        EXPECT_EQ(test.revision, 4);
        EXPECT_EQ(test.secrets.known, (std::map<std::string, std::string>{{"pw", "s3cr3t"}}));
        EXPECT_EQ(test.secrets.withheld, c.expected);
    }
}

}  // namespace
}  // namespace mendrel::agent
