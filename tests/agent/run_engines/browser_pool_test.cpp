// The browser engine's browsers: how many, which one a run goes to, when
// another starts, when one ends for want of runs, a silent one retired on
// its own, and the one status they publish together. The browsers are
// stand-ins on scripted pipes; the test plays them.

#include "support/pipe_commands.hpp"
#include "agent/run_engines/engines.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include <unistd.h>

#include <future>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/process.hpp"
#include "runner/api/launched_browser.hpp"
#include "support/clock_steps.hpp"
#include "support/log_capture.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using Handle = std::shared_ptr<runner::BrowserProcess>;

TEST(BrowserPool, HalfTheCoresRoundedUpAndNeverMoreThanTheRunsInFlight) {
    struct Case {
        uint32_t cores, slots, most;
    };
    for (const auto& c : std::vector<Case>{{1, 4, 1},
                                           {2, 4, 1},
                                           {3, 4, 2},
                                           {3, 1, 1},
                                           {4, 4, 2},
                                           {5, 14, 3},
                                           {6, 14, 3},
                                           {8, 2, 2},
                                           {16, 3, 3},
                                           {12, 0, 1},
                                           {64, 1, 1},
                                           {UINT32_MAX, UINT32_MAX, UINT32_MAX / 2 + 1}})
        EXPECT_EQ(browser_pool_size(c.cores, c.slots), c.most) << c.cores << " cores, " << c.slots << " slots";
}

// One stand-in browser: its pipes stay open (so its connection does) while
// the test keeps it.
struct FakeBrowser {
    platform::Pipe to_agent = platform::make_pipe();
    platform::Pipe to_browser = platform::make_pipe();
    std::shared_ptr<const runner::BrowserLife> life;
    std::string version;

    // Waits for the check's command and returns its id.
    uint64_t asked() {
        auto command = json::parse(test::read_command(to_browser.read.get()));
        EXPECT_EQ(command["method"], "Browser.getVersion");
        return command["id"].get<uint64_t>();
    }
    // Answers the check's command.
    void answer(uint64_t id) {
        const std::string framed = json::write(json::Json{{"id", id}, {"result", json::Json::object()}}) + '\0';
        ASSERT_EQ(::write(to_agent.write.get(), framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
    }
    // Sends one message and waits until the connection has read it.
    void say(const runner::CdpConnection& conn, const std::string& message) {
        const uint64_t before = conn.bytes_read_for_testing();
        std::string framed = message + '\0';
        ASSERT_EQ(::write(to_agent.write.get(), framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (conn.bytes_read_for_testing() == before && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    }
};

// The engine's launcher: each launch makes a stand-in with the next
// version (120.0.1, 121.0.2, ...), or fails with `fail` while it is set.
struct FakeLaunches {
    explicit FakeLaunches(test::Runtime& rt) : rt(rt) {}

    asio::awaitable<std::unique_ptr<runner::BrowserProcess>> launch() {
        // A slow launch, on the test clock.
        if (const auto d = take_delay()) co_await Clock::sleep(*d);
        std::lock_guard lock(mutex);
        if (fail) throw Error(*fail);
        auto fake = std::make_unique<FakeBrowser>();
        auto b = std::make_unique<runner::BrowserProcess>();
        b->connection = runner::CdpConnection::create(rt.executor(), std::move(fake->to_agent.read),
                                                      std::move(fake->to_browser.write));
        const size_t n = launched.size();
        b->version = std::to_string(120 + n) + ".0." + std::to_string(n + 1);
        fake->version = b->version;
        fake->life = b->life;
        launched.push_back(std::move(fake));
        co_return b;
    }
    BrowserLauncher launcher() {
        return [this](const runner::BrowserLaunchOptions&) { return launch(); };
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return launched.size();
    }
    std::optional<Clock::duration> take_delay() {
        std::lock_guard lock(mutex);
        return std::exchange(delay, std::nullopt);
    }
    FakeBrowser& at(size_t i) {
        std::lock_guard lock(mutex);
        return *launched.at(i);
    }

    test::Runtime& rt;
    std::mutex mutex;
    std::vector<std::unique_ptr<FakeBrowser>> launched;
    std::optional<std::string> fail;
    // How long the next launch takes.
    std::optional<Clock::duration> delay;
};

struct Pool {
    explicit Pool(uint32_t most) {
        EnginesSettings s;
        s.browsers = most;
        s.launcher = fakes.launcher();
        engines = Engines::create(std::move(s));
    }
    Handle start() { return rt.run(engines->browser().start()); }
    uint32_t runs(const Handle& h) { return engines->browser().runs_on(*h); }
    std::vector<std::string> kept() {
        std::vector<std::string> out;
        for (const auto& b : engines->browser().browsers()) out.push_back(b->version);
        return out;
    }
    // The engine's check of a suspect browser, as after_browser_run starts
    // it, run here to its end.
    std::future<void> check(const Handle& h) {
        return rt.spawn(engines->browser().check_suspect(pooled_browser(h)));
    }
    // What a run on `h` that did not pass leaves (after_browser_run): its
    // browser suspect; the test runs the check itself.
    void failed_run(const Handle& h) { pooled_browser(h)->run_failed(); }
    bool suspect(const Handle& h) { return pooled_browser(h)->load().suspect; }
    // A run on `h` did not pass and the check finds its browser (the
    // `launched`th) silent: it is retired. On the test clock.
    void retire(const Handle& h, size_t launched) {
        failed_run(h);
        auto checked = check(h);
        fakes.at(launched).asked();
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        Clock::advance(kBrowserHealthLimit);
        checked.get();
    }

    test::Runtime rt;
    FakeLaunches fakes{rt};
    std::shared_ptr<Engines> engines;
};

// The engine's idle ends, until `stop` is told.
asio::awaitable<void> trim_until(std::shared_ptr<Engines> engines, Notify stop) {
    co_await (end_idle_browsers(std::move(engines)) || stop.notified());
}

bool ends_within(const FakeBrowser& b, std::chrono::seconds limit, test::Runtime& rt) {
    return rt.spawn(b.life->wait_ended()).wait_for(limit) == std::future_status::ready;
}

// After another browser failed to start ("chromium did not start within
// 30s") while the second (121.0.2) runs: the status is still the running
// browsers', and the `n`th warning says that the run went to one of them.
void expect_shared_after_failed_start(Pool& pool, const test::LogCapture& logs, size_t n) {
    auto status = browser_engine_snapshot(*pool.engines);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.version, "121.0.2");
    EXPECT_FALSE(status.message);
    auto lines = logs.wait_for(n);
    ASSERT_EQ(lines.size(), n);
    EXPECT_NE(lines[n - 1].find("starting another browser: chromium did not start within 30s; the run goes to a "
                                "running one"),
              std::string::npos)
        << lines[n - 1];
}

TEST(BrowserPool, ARunGoesToTheBrowserWithFewestRunsAndAnotherStartsWhileEachHasOne) {
    Pool pool(3);
    Handle a = pool.start();
    EXPECT_EQ(pool.fakes.count(), 1u);
    // A browser with a run has no room while another may start.
    Handle b = pool.start();
    Handle c = pool.start();
    ASSERT_EQ(pool.fakes.count(), 3u);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(b.get(), c.get());
    EXPECT_NE(a.get(), c.get());
    // At the cap: the fewest runs, the newest among equals; no launch.
    Handle d = pool.start();
    EXPECT_EQ(d.get(), c.get());
    EXPECT_EQ(pool.runs(c), 2u);
    // A run's end frees its browser for the next run.
    a.reset();
    EXPECT_EQ(pool.runs(pool.engines->browser().browsers().front()), 0u);
    Handle e = pool.start();
    EXPECT_EQ(pool.runs(e), 1u);
    EXPECT_EQ(e->version, "120.0.1");
    Handle f = pool.start();
    EXPECT_EQ(f.get(), b.get());
    EXPECT_EQ(pool.fakes.count(), 3u);
    // Copies of a handle are one run.
    Handle f2 = f;
    EXPECT_EQ(pool.runs(f), 2u);
    f.reset();
    EXPECT_EQ(pool.runs(f2), 2u);
    f2.reset();
    EXPECT_EQ(pool.runs(b), 1u);
    // Idle browsers are used before another starts, even below the cap.
    Pool two(2);
    Handle first = two.start();
    first.reset();
    Handle again = two.start();
    Handle second = two.start();
    EXPECT_EQ(two.fakes.count(), 2u);
    EXPECT_NE(again.get(), second.get());
}

TEST(BrowserPool, OneBrowserIsSharedByEveryRunAndStartedOnce) {
    Pool pool(1);
    auto first = pool.rt.spawn(pool.engines->browser().start());
    auto second = pool.rt.spawn(pool.engines->browser().start());
    Handle a = first.get(), b = second.get();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(pool.fakes.count(), 1u);
    EXPECT_EQ(pool.runs(a), 2u);
}

// A browser without runs for a minute ends while another remains, oldest
// first; the newest is kept however long it has none. The minute counts
// from the end of its last run.
TEST(BrowserPool, ABrowserWithoutRunsForAMinuteEndsSaveTheLast) {
    test::FrozenClock frozen;
    Clock::use_test_time();
    Pool pool(3);
    Handle a = pool.start(), b = pool.start(), c = pool.start();
    ASSERT_EQ(pool.fakes.count(), 3u);
    Notify stop;
    auto trim = pool.rt.spawn(trim_until(pool.engines, stop));

    a.reset();
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(30s);
    // Its minute is still running when the others' start.
    b.reset();
    c.reset();
    Clock::advance(29s);
    EXPECT_FALSE(pool.fakes.at(0).life->ended());
    Clock::advance(1s);
    ASSERT_TRUE(ends_within(pool.fakes.at(0), 30s, pool.rt));
    EXPECT_FALSE(pool.fakes.at(1).life->ended());
    EXPECT_EQ(pool.kept(), (std::vector<std::string>{"121.0.2", "122.0.3"}));

    Clock::advance(30s);
    ASSERT_TRUE(ends_within(pool.fakes.at(1), 30s, pool.rt));
    EXPECT_EQ(pool.kept(), (std::vector<std::string>{"122.0.3"}));
    Clock::advance(10min);
    EXPECT_FALSE(pool.fakes.at(2).life->ended());
    EXPECT_EQ(pool.kept(), (std::vector<std::string>{"122.0.3"}));
    // Status: the one left, still available.
    auto status = browser_engine_snapshot(*pool.engines);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.version, "122.0.3");

    // A run coming back in time keeps its browser.
    Handle d = pool.start();
    Handle e = pool.start();
    ASSERT_EQ(pool.fakes.count(), 4u);
    e.reset();
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(50s);
    Handle g = pool.start();  // the idle one, newest among the fewest
    EXPECT_EQ(g->version, "123.0.4");
    Clock::advance(5min);
    EXPECT_FALSE(pool.fakes.at(3).life->ended());
    EXPECT_EQ(pool.kept().size(), 2u);
    stop.notify();
    trim.get();
}

// A run that did not pass leaves its browser suspect and starts its check;
// a run that passed leaves it as it was.
TEST(BrowserPool, ARunThatDidNotPassHasItsBrowserChecked) {
    Pool pool(2);
    Handle a = pool.start();
    runner::RunResult result;
    result.result = runner::RunOutcome::Passed;
    after_browser_run(pool.engines, a, result, pool.rt.executor());
    EXPECT_FALSE(pool.suspect(a));
    result.result = runner::RunOutcome::Error;
    after_browser_run(pool.engines, a, result, pool.rt.executor());
    EXPECT_TRUE(pool.suspect(a));
    // The check asks the browser.
    auto& fake = pool.fakes.at(0);
    fake.say(*a->connection, json::write(json::Json{{"id", fake.asked()}, {"result", json::Json::object()}}));
    // A handle the engine did not give is no run of its.
    auto stranger = std::make_shared<runner::BrowserProcess>();
    EXPECT_FALSE(pooled_browser(stranger));
    after_browser_run(pool.engines, stranger, result, pool.rt.executor());
}

// After a run that did not pass, its browser is checked. Answering, or busy
// (talking without answering until the check gives up): it stays. Silent
// (no answer, nothing else from it for the bound): it leaves the engine,
// so the next run starts a new one, but it is not ended under the run that
// still holds it; it ends when that run lets it go.
TEST(BrowserPool, AnAnsweringOrBusyBrowserStaysASilentOneIsRetiredNotEnded) {
    test::FrozenClock frozen;
    Clock::use_test_time();
    Pool pool(1);
    Handle run = pool.start();
    auto& fake = pool.fakes.at(0);
    auto& conn = *run->connection;
    {
        pool.failed_run(run);
        auto check = pool.check(run);
        fake.say(conn, json::write(json::Json{{"id", fake.asked()}, {"result", json::Json::object()}}));
        check.get();
        EXPECT_EQ(pool.kept(), (std::vector<std::string>{"120.0.1"}));
    }
    {
        pool.failed_run(run);
        auto check = pool.check(run);
        fake.asked();
        // Events keep coming, 4 s apart, until the check gives up.
        for (auto waited = 0s; waited < kBrowserCheckCap; waited += 4s) {
            ASSERT_TRUE(Clock::wait_for_sleepers(1));
            fake.say(conn, R"({"method":"Network.dataReceived","params":{}})");
            Clock::advance(4s);
        }
        check.get();
        EXPECT_EQ(pool.kept(), (std::vector<std::string>{"120.0.1"}));
        EXPECT_FALSE(run->life->ended());
    }
    {
        pool.failed_run(run);
        auto check = pool.check(run);
        fake.asked();
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        Clock::advance(kBrowserHealthLimit);
        check.get();
        EXPECT_TRUE(pool.kept().empty());
        // Found not answering, not ended: the run on it still holds it.
        EXPECT_FALSE(run->life->ended());
        EXPECT_TRUE(run->life->not_answering());
        EXPECT_FALSE(run->connection->is_closed());
        // Its end lets the browser go.
        run.reset();
        EXPECT_TRUE(ends_within(fake, 30s, pool.rt));
        // The next run starts a new one.
        Handle next = pool.start();
        EXPECT_EQ(pool.fakes.count(), 2u);
    }
}

// A silent browser is retired alone: runs already on it end at once,
// naming it, no new run goes to it while it is suspect, the other browser
// serves meanwhile, and it ends with the last run on it.
TEST(BrowserPool, ASilentBrowserIsRetiredAloneAndEndsWithItsLastRun) {
    test::FrozenClock frozen;
    Clock::use_test_time();
    Pool pool(2);
    Handle a = pool.start(), b = pool.start();
    ASSERT_EQ(pool.fakes.count(), 2u);
    pool.failed_run(a);
    // Suspect, at the cap: the next run goes to the other browser, without
    // waiting for the check.
    Handle b2 = pool.start();
    EXPECT_EQ(b2.get(), b.get());

    // A run on it, following its browser as every run does.
    auto follow = pool.rt.spawn(a->life->wait_lost());

    auto check = pool.check(a);
    pool.fakes.at(0).asked();
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(kBrowserHealthLimit);
    check.get();
    EXPECT_EQ(pool.kept(), (std::vector<std::string>{"121.0.2"}));
    // The run on it learns at once that it is not answering (and ends
    // there, naming it); the browser has not ended (its run still holds
    // it), and the other browser's runs go on.
    ASSERT_EQ(follow.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(follow.get(), runner::kBrowserNotAnswering);
    EXPECT_FALSE(a->life->ended());
    EXPECT_TRUE(a->life->not_answering());
    EXPECT_FALSE(a->connection->is_closed());
    EXPECT_FALSE(b->life->ended());
    EXPECT_FALSE(b->life->not_answering());
    // Room again: the next run starts a browser of its own.
    Handle c = pool.start();
    EXPECT_EQ(pool.fakes.count(), 3u);
    EXPECT_EQ(c->version, "122.0.3");
    auto status = browser_engine_snapshot(*pool.engines);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.version, "122.0.3");
    // Its last run lets the retired browser go.
    a.reset();
    EXPECT_TRUE(ends_within(pool.fakes.at(0), 30s, pool.rt));
    EXPECT_FALSE(pool.fakes.at(1).life->ended());
}

// With one browser and no room for another, a run waits for the suspect's
// check: an answering browser takes it.
TEST(BrowserPool, WithNoOtherBrowserARunWaitsForTheCheck) {
    test::FrozenClock frozen;
    Clock::use_test_time();
    Pool pool(1);
    Handle a = pool.start();
    pool.failed_run(a);
    auto next = pool.rt.spawn(pool.engines->browser().start());
    auto& fake = pool.fakes.at(0);
    const uint64_t id = fake.asked();
    EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);
    fake.answer(id);
    Handle b = next.get();
    EXPECT_EQ(b.get(), a.get());
    EXPECT_EQ(pool.fakes.count(), 1u);
}

// At the cap, with every other browser busy, a run waits for the check of
// a suspect browser without runs (the one a run just failed on) rather than
// join a busy one: answering, it takes the run.
TEST(BrowserPool, AtTheCapARunWaitsForAFreeSuspectsCheckRatherThanJoinABusyBrowser) {
    test::FrozenClock frozen;
    Clock::use_test_time();
    Pool pool(2);
    Handle a = pool.start(), b = pool.start();
    ASSERT_EQ(pool.fakes.count(), 2u);
    pool.failed_run(a);
    const runner::BrowserProcess* first = a.get();
    a.reset();  // the run that failed on it ended
    auto next = pool.rt.spawn(pool.engines->browser().start());
    auto& fake = pool.fakes.at(0);
    const uint64_t id = fake.asked();
    EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);
    fake.answer(id);
    Handle c = next.get();
    EXPECT_EQ(c.get(), first);
    EXPECT_EQ(pool.runs(b), 1u);
    EXPECT_EQ(pool.fakes.count(), 2u);
}

// With every browser kept suspect (the pool was at its cap, and the check
// of one retired it), the run's extra launch fails: the run waits for the
// check of the one left rather than fail, and goes to it when it answers;
// the status stays available. When that one is silent too, the launch's
// error is the run's and the engine's.
TEST(BrowserPool, WithEveryBrowserSuspectAFailedLaunchWaitsForTheirCheck) {
    test::FrozenClock frozen;
    Clock::use_test_time();
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        test::LogCapture logs("warn");
        Pool pool(2);
        Handle a = pool.start(), b = pool.start();
        pool.failed_run(b);
        pool.retire(a, 0);
        ASSERT_EQ(pool.kept(), (std::vector<std::string>{"121.0.2"}));

        pool.fakes.fail = "chromium did not start within 30s";
        auto next = pool.rt.spawn(pool.engines->browser().start());
        auto& left = pool.fakes.at(1);
        const uint64_t id = left.asked();
        EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);
        if (answers) {
            left.answer(id);
            Handle c = next.get();
            EXPECT_EQ(c.get(), b.get());
            expect_shared_after_failed_start(pool, logs, 2);
        } else {
            ASSERT_TRUE(Clock::wait_for_sleepers(1));
            Clock::advance(kBrowserHealthLimit);
            EXPECT_THROW(next.get(), Error);
            EXPECT_TRUE(pool.kept().empty());
            auto status = browser_engine_snapshot(*pool.engines);
            EXPECT_FALSE(status.available);
            EXPECT_EQ(status.message, "chromium did not start within 30s");
        }
        EXPECT_EQ(pool.fakes.count(), 2u);
    }
}

// A browser found silent is retired and the next run launches its
// replacement, slowly (a busy machine). The runs that come during that
// launch are not held behind it: at the cap they go to the browsers that
// run at once; only when no browser runs do they wait for the new one, and
// share it. None fails, and the replacement is launched once.
TEST(BrowserPool, RunsThatComeDuringAReplacementsLaunchAreNotHeldBehindIt) {
    test::FrozenClock frozen;
    Clock::use_test_time();
    for (const uint32_t most : {2u, 1u}) {
        SCOPED_TRACE(most);
        Pool pool(most);
        Handle a = pool.start();
        Handle b = most > 1 ? pool.start() : nullptr;
        pool.retire(a, 0);
        a.reset();
        ASSERT_EQ(pool.kept().size(), most - 1);

        pool.fakes.delay = 20s;
        auto replaced = pool.rt.spawn(pool.engines->browser().start());
        ASSERT_TRUE(Clock::wait_for_sleepers(1));  // the launch
        auto second = pool.rt.spawn(pool.engines->browser().start());
        auto third = pool.rt.spawn(pool.engines->browser().start());
        if (b) {
            // Placed while the launch goes on, on the browser that runs.
            ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
            ASSERT_EQ(third.wait_for(30s), std::future_status::ready);
            Handle s2 = second.get(), s3 = third.get();
            EXPECT_EQ(s2.get(), b.get());
            EXPECT_EQ(s3.get(), b.get());
            EXPECT_EQ(replaced.wait_for(0s), std::future_status::timeout);
            Clock::advance(20s);
            Handle c = replaced.get();
            EXPECT_NE(c.get(), b.get());
            EXPECT_EQ(pool.runs(c), 1u);
            // The next run goes to the new browser, the one with fewest runs.
            EXPECT_EQ(pool.start().get(), c.get());
        } else {
            // No browser runs: they wait for the new one.
            EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
            Clock::advance(20s);
            Handle c = replaced.get();
            Handle s2 = second.get(), s3 = third.get();
            EXPECT_EQ(s2.get(), c.get());
            EXPECT_EQ(s3.get(), c.get());
            EXPECT_EQ(pool.runs(c), 3u);
        }
        EXPECT_EQ(pool.fakes.count(), most + 1);
        EXPECT_TRUE(browser_engine_snapshot(*pool.engines).available);
    }
}

// The status is the browsers': available while any is, with the newest
// one's version; another browser that fails to start leaves it so, the run
// shares a running browser, and no other start is tried for a minute.
TEST(BrowserPool, TheStatusIsTheNewestBrowsersAndAFailedExtraStartSharesARunningOne) {
    test::FrozenClock frozen;
    Clock::use_test_time();
    test::LogCapture logs("warn");
    Pool pool(3);
    Handle a = pool.start();
    EXPECT_EQ(browser_engine_snapshot(*pool.engines).version, "120.0.1");
    Handle b = pool.start();
    auto status = browser_engine_snapshot(*pool.engines);
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.product, BrowserKind::chromium);
    EXPECT_EQ(status.version, "121.0.2");
    EXPECT_FALSE(status.message);

    pool.fakes.fail = "chromium did not start within 30s";
    Handle c = pool.start();
    EXPECT_EQ(pool.fakes.count(), 2u);
    EXPECT_TRUE(c.get() == a.get() || c.get() == b.get());
    expect_shared_after_failed_start(pool, logs, 1);
    // Within the minute no other start is tried, even with a working launch.
    pool.fakes.fail.reset();
    Handle d = pool.start();
    EXPECT_EQ(pool.fakes.count(), 2u);
    Clock::advance(1min);
    Handle e = pool.start();
    EXPECT_EQ(pool.fakes.count(), 3u);
    EXPECT_EQ(browser_engine_snapshot(*pool.engines).version, "122.0.3");

    // With no browser left, a failed start is the engine's failure.
    Pool none(2);
    none.fakes.fail = "chromium exited before it answered: ";
    EXPECT_THROW(none.start(), Error);
    status = browser_engine_snapshot(*none.engines);
    EXPECT_FALSE(status.available);
    EXPECT_EQ(status.message, "chromium exited before it answered: ");
    EXPECT_TRUE(none.kept().empty());
}

// A browser that exited is noticed by the next start: it leaves the
// engine, and the run gets a running browser or a new one.
TEST(BrowserPool, AnExitedBrowserLeavesAtTheNextStart) {
    Pool pool(2);
    Handle a = pool.start();
    Handle b = pool.start();
    a.reset();
    // The browser's end of its pipes closes: its connection does.
    pool.fakes.at(0).to_agent.write.reset();
    auto& conn = *pool.engines->browser().browsers().front()->connection;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!conn.is_closed() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(conn.is_closed());
    Handle c = pool.start();
    EXPECT_EQ(pool.fakes.count(), 3u);
    EXPECT_EQ(pool.kept(), (std::vector<std::string>{"121.0.2", "122.0.3"}));
}

}  // namespace
}  // namespace mendrel::agent
