// An exploration session without a browser: the answer's JSON form, when a
// session is due (idle, old, gone, or busy and so left alone), the open's
// target check, the refusal of a closed session and the close that runs
// once.

#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "runner/explore/explore_session.hpp"
#include "runner/surfaces/live/live_state.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/fake_worker.hpp"
#include "support/clock_steps.hpp"
#include "support/runtime.hpp"
#include "runner/support/stand_in_browser.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

TEST(ExploreAnswerValue, KeysInByteOrderWithNullsAndAppOnlyWhenPresent) {
    ExploreAnswer bare;
    bare.url = TextMasker::fixed("http://127.0.0.1/");
    bare.title = TextMasker::fixed("Shop");
    bare.snapshot = TextMasker::fixed("(empty page)\n");
    bare.result = RunOutcome::Passed;
    EXPECT_EQ(std::move(bare).to_value().dump(),
              R"({"line":null,"message":null,"output":null,"result":"passed","screenshot":null,)"
              R"("snapshot":"(empty page)\n","title":"Shop","url":"http://127.0.0.1/"})");

    // Url, title and snapshot are left unset here and come out as empty strings, whereas the unset
    // optional fields of the bare answer come out as null.
    ExploreAnswer full;
    full.app = TextMasker::fixed("calc");
    full.line = 3;
    full.message = TextMasker::fixed("no");
    full.output = TextMasker::fixed("out\n");
    full.screenshot = "iVBO";
    full.result = RunOutcome::Failed;
    EXPECT_EQ(std::move(full).to_value().dump(),
              R"({"app":"calc","line":3,"message":"no","output":"out\n","result":"failed","screenshot":"iVBO",)"
              R"("snapshot":"","title":"","url":""})");
}

// A browser session over a connection that never answers, with one page.
struct BareSession {
    // Must stay declared before connection: members are initialised in declaration order, and
    // connection is taken from this browser.
    test::StandInBrowser browser;
    std::shared_ptr<CdpConnection> connection = browser.connection();
    // Kept beside the session, which shares it, so that a test can crash the page from outside.
    std::shared_ptr<Page> page = std::make_shared<Page>();
    std::shared_ptr<ExploreSessionSlot> slot;

    explicit BareSession(Clock::time_point opened) {
        page->state = std::make_shared<PageState>();
        ExploreSession s;
        s.surface.context = std::make_unique<BrowserContext>();
        s.surface.context->connection = connection;
        s.surface.context->pages = std::make_shared<PageList>(4);
        s.surface.context->set_current_page(page);
        // Both instants start equal, so the idle limit is the first to fall due until a test moves
        // last_used.
        s.opened_at = opened;
        s.last_used = opened;
        s.control = RunControl::make(30s);
        runner::TestInputs inputs;
        inputs.name = "explore";
        s.prepared = test::built_test(std::move(inputs));
        slot = std::make_shared<ExploreSessionSlot>(std::move(s));
    }
    // The session between requests: through its lock, taken and let go at
    // once (throws while a test holds it).
    ExploreSession& session() { return *slot->try_lock().value(); }
};

TEST(ExploreSessionEnd, IdleAndAgeLimitsCountFromTheirOwnInstants) {
    const auto t0 = Clock::now();
    BareSession s(t0);
    // The deadline is the earlier of 600 s after the last use and 1800 s after the opening, and a
    // session is due at the deadline itself, not only past it.
    EXPECT_EQ(session_deadline(s.session()), t0 + 600s);
    EXPECT_FALSE(session_due(*s.slot, t0 + 599s));
    EXPECT_TRUE(session_due(*s.slot, t0 + 600s));

    // A request that started 9 minutes in leaves 10 more minutes of idle time.
    s.session().last_used = t0 + 540s;
    // 540 s + 600 s of idle time = 1140 s, still below the age limit of 1800 s.
    EXPECT_EQ(session_deadline(s.session()), t0 + 1140s);
    EXPECT_FALSE(session_due(*s.slot, t0 + 1139s));
    // Used without pause, the session still ends 1800 s after its opening.
    s.session().last_used = t0 + 1700s;
    // Idle time alone would allow 1700 s + 600 s = 2300 s, so the age limit decides.
    EXPECT_EQ(session_deadline(s.session()), t0 + 1800s);
    EXPECT_TRUE(session_due(*s.slot, t0 + 1800s));
}

TEST(ExploreSessionEnd, ABusySessionIsLeftAloneWhateverItsState) {
    const auto t0 = Clock::now();
    BareSession s(t0);
    test::Runtime rt;
    auto guard = rt.run(s.slot->lock());
    // 3600 s is past both limits, so only the held lock can keep the session from being due.
    EXPECT_FALSE(session_due(*s.slot, t0 + 3600s));
    // Set through the guard, because session() would throw while the lock is held.
    guard->closed = true;
    EXPECT_FALSE(session_due(*s.slot, t0));
    guard.release();
    // At t0 neither limit has been reached: the session is due because it is closed, and the free
    // lock now lets the check see that.
    EXPECT_TRUE(session_due(*s.slot, t0));
    // The try took the lock only for its look.
    EXPECT_FALSE(s.slot->locked());
}

TEST(ExploreSessionEnd, TheTargetIsGoneWhenClosedCrashedOrDisconnected) {
    const auto t0 = Clock::now();
    {
        // Each block builds a new session, so that one cause alone makes the target gone.
        BareSession s(t0);
        EXPECT_FALSE(run_target_gone(s.session()));
        s.page->state->on_crashed();
        EXPECT_TRUE(run_target_gone(s.session()));
        // A gone target makes the session due at once, 600 s before its idle limit.
        EXPECT_TRUE(session_due(*s.slot, t0));
    }
    {
        BareSession s(t0);
        s.browser.end();
        EXPECT_TRUE(run_target_gone(s.session()));
    }
    {
        BareSession s(t0);
        s.session().closed = true;
        EXPECT_TRUE(run_target_gone(s.session()));
    }
}

// Counts the finishes a session gives its live state.
class CountingLive : public LiveState {
public:
    CountingLive() : LiveState("explore", RunKind::session, EngineKind::browser, std::nullopt) {}
    void finish(RunOutcome result, const std::optional<std::string>& message) override {
        ++finishes;
        last = {result, message};
        LiveState::finish(result, message);
    }
    int finishes = 0;
    std::pair<RunOutcome, std::optional<std::string>> last;
};

TEST(ExploreSessionEnd, TheCloseRunsOnceAndARequestAfterItIsRefused) {
    test::Runtime rt;
    BareSession s(Clock::now());
    s.browser.end();  // every command fails at once
    auto live = std::make_shared<CountingLive>();
    s.session().live = live;
    // The close reports this stored outcome to the live state: 1 arrives there as Failed.
    s.session().outcome = 1;
    rt.run(s.session().close());
    // The second close must change nothing; a repeated finish would raise the count to 2.
    rt.run(s.session().close());
    EXPECT_EQ(live->finishes, 1);
    EXPECT_EQ(live->last.first, RunOutcome::Failed);
    EXPECT_EQ(live->last.second, "the session ended");
    // The context ends up closed even though the browser was already gone when the close ran.
    EXPECT_TRUE(s.session().surface.context->is_closed());

    const auto before = s.session().last_used;
    // The refusal is an ordinary answer with an Error result. It still counts as a use, so
    // last_used moves on, but the session's stored outcome stays 1.
    ExploreAnswer refused = rt.run(serve_explore_request(s.session(), "app.click('#x')", true));
    ExploreAnswer expected;
    expected.message = TextMasker::fixed("the session is closed");
    expected.result = RunOutcome::Error;
    EXPECT_EQ(refused, expected);
    EXPECT_GT(s.session().last_used, before);
    EXPECT_EQ(s.session().outcome, 1);
}

TEST(ExploreOpen, TheTargetMustFitTheEngine) {
    test::Runtime rt;
    documents::OpenOptions app;
    app.app = "calc";
    auto browser_engine = RunEngine{ContextBrowser{}};
    auto refused = rt.run(open_explore_page(browser_engine, app, nullptr));
    // Index 1 is the refusal text; std::get would throw on the other alternative, so the index is
    // asserted first.
    ASSERT_EQ(refused.index(), 1u);
    EXPECT_EQ(std::get<1>(refused), "runner: the session's target does not match the engine");

    documents::OpenOptions page;
    page.start_url = "http://127.0.0.1/";
    auto desktop_engine = RunEngine::desktop(DesktopEngine{});
    // The opposite mismatch, a page on a desktop engine, gives the same message.
    refused = rt.run(open_explore_page(desktop_engine, page, nullptr));
    ASSERT_EQ(refused.index(), 1u);
    EXPECT_EQ(std::get<1>(refused), "runner: the session's target does not match the engine");
}

// The session's own test record: each request runs one built from it, so its
// name, budget, bounds and secrets are every request's.
TEST(ExploreOpen, TheSessionsTestRecordFromItsOptions) {
    documents::OpenOptions page;
    page.start_url = "http://127.0.0.1/";
    page.allow_hosts = {"cdn.example.test"};
    page.secret_values = {{"token", "s3cr3t"}};
    page.secrets_withheld = {{"db", "not for exploration"}};
    auto built = session_prepared_test(page);
    ASSERT_TRUE(built.ok()) << built.error();
    const PreparedTest& test = *built.value();
    EXPECT_EQ(std::get<documents::Browser>(test.target).start_url, "http://127.0.0.1/");
    EXPECT_EQ(std::get<documents::Browser>(test.target).allow_hosts, std::vector<std::string>{"cdn.example.test"});
    EXPECT_EQ(test.name, "explore");
    // Two separate limits: the test's own timeout is the budget for one exploration script, while
    // bounds.timeout comes from the service's run bounds.
    EXPECT_EQ(test.timeout, kExploreScriptBudget);
    EXPECT_EQ(test.bounds.timeout, documents::kServiceRunBounds.timeout);
    EXPECT_EQ(test.bounds.max_actions, documents::kServiceRunBounds.max_actions);
    EXPECT_EQ(test.bounds.max_pages, documents::kServiceRunBounds.max_pages);
    EXPECT_EQ(test.script, "");
    EXPECT_EQ(test.script_hash, "");
    EXPECT_EQ(test.params, Json::object());
    EXPECT_FALSE(test.monitor);
    EXPECT_EQ(test.revision, 0);
    // Known and withheld secrets stay apart, and a withheld one keeps its reason in place of a
    // value.
    EXPECT_EQ(test.secrets.known, page.secret_values);
    EXPECT_EQ(test.secrets.withheld,
              (std::map<std::string, std::optional<std::string>>{{"db", "not for exploration"}}));

    documents::OpenOptions app;
    app.app = "calc";
    app.args = {"/quiet"};
    // This replaces the result that the reference test was taken from, so the checks below read
    // built and no longer test.
    built = session_prepared_test(app);
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_TRUE(built.value()->is_desktop());
    EXPECT_EQ(std::get<documents::Desktop>(built.value()->target).args, std::vector<std::string>{"/quiet"});
}


// The worker's answer about its desktop session. Only usable varies: "active" lets an open go on
// to start the application, "locked" stops it before that.
Json desktop_state(const char* usable) {
    return Json{{"screen", {{"height", 1080}, {"scale", 100}, {"width", 1920}}},
                {"session", 2},
                {"usable", usable},
                {"user", "runner"}};
}

// A desktop engine over a scripted worker whose application starts as the
// test says.
struct ScriptedDesktop {
    std::shared_ptr<test::FakeWorker> worker = std::make_shared<test::FakeWorker>();
    // Filled before start is awaited, so a start that fails or never ends is recorded too.
    std::vector<DesktopAppStart> starts;
    // A test has to set this before an open can reach the start, since calling an empty
    // std::function throws. It also keeps the lambda's captures alive while the coroutine made
    // from it is suspended.
    std::function<boost::asio::awaitable<StepResult<std::shared_ptr<DesktopSteps>>>()> start;

    RunEngine engine() {
        DesktopEngine e;
        e.worker = worker;
        // Captures this, so the ScriptedDesktop must outlive the engine made from it.
        e.start_app = [this](DesktopAppStart s) -> boost::asio::awaitable<StepResult<std::shared_ptr<DesktopSteps>>> {
            starts.push_back(s);
            co_return co_await start();
        };
        return RunEngine::desktop(std::move(e));
    }
};

TEST(ExploreOpen, ADesktopThatCannotTakeTheSessionOrAnAppThatDoesNotOpen) {
    test::FrozenClock frozen;
    test::Runtime rt;
    documents::OpenOptions calc;
    calc.app = "calc";
    calc.args = {"/quiet"};
    calc.allow_hosts = {"api.example.test"};

    // Has no start set: the refusal must come from the worker's state alone, and the empty starts
    // list below confirms it.
    ScriptedDesktop locked;
    locked.worker->answer(desktop_state("locked"));
    auto refused = rt.run(open_explore_page(locked.engine(), calc, nullptr));
    ASSERT_EQ(refused.index(), 1u);
    EXPECT_EQ(std::get<1>(refused), "desktop: the session is locked");
    EXPECT_TRUE(locked.starts.empty());

    ScriptedDesktop missing;
    missing.worker->answer(desktop_state("active"));
    missing.start = []() -> boost::asio::awaitable<StepResult<std::shared_ptr<DesktopSteps>>> {
        // The open puts "start: " before this text, which tells a failed start from a desktop that
        // cannot be used.
        co_return StepError::fail("calc is not one of the apps");
    };
    refused = rt.run(open_explore_page(missing.engine(), calc, nullptr));
    ASSERT_EQ(refused.index(), 1u);
    EXPECT_EQ(std::get<1>(refused), "start: calc is not one of the apps");
    ASSERT_EQ(missing.starts.size(), 1u);
    EXPECT_EQ(missing.starts[0].app, "calc");
    EXPECT_EQ(missing.starts[0].args, std::vector<std::string>{"/quiet"});
    EXPECT_EQ(missing.starts[0].label, "exploration session");
    // The session's allow_hosts reach the application start as its hosts.
    EXPECT_EQ(missing.starts[0].hosts, std::vector<std::string>{"api.example.test"});

    ScriptedDesktop slow;
    slow.worker->answer(desktop_state("active"));
    // A start that never ends (and keeps no timer the test clock would run down).
    auto never = std::make_shared<CancelSignal>();
    slow.start = [never]() -> boost::asio::awaitable<StepResult<std::shared_ptr<DesktopSteps>>> {
        co_await never->wait();
        co_return StepError::error("late");
    };
    const auto started = Clock::now();
    // Only the open's own waits move the clock: the worker's state answer,
    // delivered from its own thread, must never lose to its 10 s bound.
    refused = test::run_stepping_own_clock(rt.executor(), open_explore_page(slow.engine(), calc, nullptr), 5s);
    ASSERT_EQ(refused.index(), 1u);
    EXPECT_EQ(std::get<1>(refused), "start: calc did not open within 45s");
    // The clock moves in steps of 5 s, so the 45 s limit takes at least nine of them and no real
    // waiting. The check is for at least 45 s, as the clock may stand later than the limit.
    EXPECT_GE(Clock::now() - started, 45s);
}

}  // namespace
}  // namespace mendrel::runner
