// The shared engines: the desktop permit and its holder, the browser
// status after failed launches, and the engines' published records.

#include "agent/engines/engines.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/process.hpp"
#include "runner/api/browser.hpp"
#include "support/clock_steps.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

// Each call draws a new case_id, so two holders made with the same name are still different runs.
// The tests below compare names only.
RunHolder case_holder(std::string name) {
    RunHolder h;
    h.kind = RunKind::case_run;
    h.name = std::move(name);
    h.case_id = Uuid::v4();
    return h;
}

TEST(DesktopPermit, OneHolderAtATimeInArrivalOrderAndTheSlotNamesIt) {
    auto engines = Engines::create({});
    asio::io_context io;
    std::vector<std::string> order;
    std::vector<std::optional<std::string>> seen_holder;
    // Declared outside the coroutine so that the hold outlives it: the coroutine ends within the
    // first run(), and the desktop stays taken until release() below.
    DesktopHold first;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { first = co_await hold_desktop(*engines, case_holder("a")); },
                   asio::detached);
    io.run();
    ASSERT_TRUE(first);
    EXPECT_EQ(holder_text(*desktop_holder(*engines)), "case a");

    // The name is captured by value because the loop variable is gone by the time the context runs
    // the coroutine. Spawn order, b then c, is the arrival order that the check on `order` relies
    // on.
    for (std::string name : {"b", "c"})
        asio::co_spawn(
            io,
            [&, name]() -> asio::awaitable<void> {
                auto hold = co_await hold_desktop(*engines, case_holder(name));
                order.push_back(name);
                // Read while this coroutine still has its hold, so the slot has to name this very
                // run and not the one before it.
                auto h = desktop_holder(*engines);
                seen_holder.push_back(h ? std::optional<std::string>(h->name) : std::nullopt);
            },
            asio::detached);
    // A context that ran out of work stays stopped, and poll() or run() would then return at once
    // without running the new coroutines.
    io.restart();
    // poll() runs only what is ready and comes back while b and c still wait for the permit, which
    // leaves this thread free to release it.
    io.poll();
    EXPECT_TRUE(order.empty());
    first.release();
    // The slot is empty as soon as release() returns. The waiters take over only when the context
    // runs again, so nobody is named in between.
    EXPECT_FALSE(desktop_holder(*engines));
    io.restart();
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(seen_holder, (std::vector<std::optional<std::string>>{"b", "c"}));
    EXPECT_FALSE(desktop_holder(*engines));
    // Each hold is a local of its coroutine and is given back when that coroutine ends, so after c
    // the single permit is free again.
    EXPECT_EQ(engines->desktop_permit.available(), 1u);
}

TEST(DesktopPermit, AWaitThatRunsOutOfTimeTakesNothingAndLeavesTheHolder) {
    auto engines = Engines::create({});
    asio::io_context io;
    DesktopHold held;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { held = co_await hold_desktop(*engines, case_holder("a")); },
                   asio::detached);
    io.run();
    // Index of the operation that finished first: 0 is the hold, 1 the timer. It stays empty if
    // the coroutine never gets past its wait.
    std::optional<size_t> winner;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
            // The || operator cancels the loser and resumes only after both sides have finished,
            // so hold_desktop has to end on cancellation or the run() below would not return.
            auto r = co_await (hold_desktop(*engines, case_holder("b")) || t.async_wait(asio::use_awaitable));
            winner = r.index();
        },
        asio::detached);
    io.restart();
    io.run();
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(desktop_holder(*engines)->name, "a");
    held.release();
    // Exactly one permit comes back. Had the cancelled wait kept a permit or stayed in the queue,
    // the count after this release would differ.
    EXPECT_EQ(engines->desktop_permit.available(), 1u);
}

TEST(Engines, PublishedRecordsAtConstruction) {
    EnginesSettings s;
    s.concurrency = 3;
    s.desktop_mode.kind = DesktopMode::User{"tester", false};
    s.desktop_apps = {"Notepad"};
    // This key differs from the listed "Notepad" only in case and adds no second entry, while
    // "Calc" occurs only as a profile and is appended. The snapshot's apps are therefore Notepad,
    // Calc, with the spelling of desktop_apps kept.
    s.desktop_app_profiles["notepad"] = {};
    s.desktop_app_profiles["Calc"] = {};
    auto engines = Engines::create(s);
    auto desktop = desktop_engine_snapshot(*engines);
    EXPECT_TRUE(desktop.enabled);
    // Enabled follows from the configured user alone; available stays false because nothing has
    // been started or reported yet.
    EXPECT_FALSE(desktop.available);
    EXPECT_EQ(desktop.user, "tester");
    EXPECT_EQ(desktop.apps, (std::vector<std::string>{"Notepad", "Calc"}));
    EXPECT_FALSE(desktop.state);
    EXPECT_FALSE(desktop_apps_missing(*engines));
    auto browser = browser_engine_snapshot(*engines);
    EXPECT_FALSE(browser.available);
    EXPECT_EQ(browser.concurrency, 3u);
    EXPECT_FALSE(browser.product || browser.version || browser.message);

    auto plain = Engines::create({});
    EXPECT_EQ(desktop_apps_missing(*plain), "desktop_apps of this runner lists no app");
    auto d = desktop_engine_snapshot(*plain);
    EXPECT_FALSE(d.enabled);
    EXPECT_EQ(d.message, "desktop_user is not set in agent.toml");
    EXPECT_TRUE(d.apps.empty());
    // A profile without any desktop_apps entry is enough for the runner to count as having an app.
    EnginesSettings one_profile;
    one_profile.desktop_app_profiles["Calc"] = {};
    EXPECT_FALSE(desktop_apps_missing(*Engines::create(one_profile)));
}

TEST(BrowserStatus, AFailedLaunchIsRecordedByWhatItSays) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        // Passed on as the third argument of record_engine_error. With true, the earlier product
        // and version stay (edge, 130.0); with false, both are cleared. A TooOldError brings its
        // own product and version, which replace the earlier ones.
        bool found;
        std::optional<BrowserKind> product;
        std::optional<std::string> version;
        std::string message;
    };
    std::vector<Case> cases{
        {"too old", [] { throw runner::TooOldError(runner::TooOld{runner::BrowserKind::Chrome, "119.0.1"}); }, true,
         BrowserKind::chrome, "119.0.1", "Chrome 119.0.1 is older than 120, the minimum major version"},
        {"nothing found", [] { throw Error("chromium not found").with_context("outer"); }, false, std::nullopt,
         std::nullopt, "outer"},
        {"found but failed", [] { throw Error("chromium did not start within 30s"); }, true, BrowserKind::edge,
         "130.0", "chromium did not start within 30s"},
    };
    for (const auto& c : cases) {
        // Filled with values that no launch in the table produces by itself, so that kept,
        // replaced and cleared fields can be told apart afterwards.
        BrowserStatus status;
        status.available = true;
        status.product = BrowserKind::edge;
        status.version = "130.0";
        try {
            c.fail();
        } catch (const std::exception& e) {
            record_engine_error(status, e, c.found);
        }
        EXPECT_FALSE(status.available) << c.what;
        EXPECT_EQ(status.product, c.product) << c.what;
        EXPECT_EQ(status.version, c.version) << c.what;
        EXPECT_EQ(status.message, c.message) << c.what;
    }
}

TEST(BrowserEngine, AFailedStartIsRecordedLeavesTheSlotEmptyAndIsRetriedAfterAMinute) {
    auto engines = Engines::create({});
    engines->browser.configured_chromium = "/nonexistent/chromium";
    // Set beforehand so that the check for an empty product below shows the failed start clearing
    // it.
    engines->browser.status.product = BrowserKind::chrome;
    asio::io_context io;
    auto outcome = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::string> {
            try {
                co_await start_browser_engine(engines->browser);
            } catch (const Error& e) {
                co_return e.display();
            }
            co_return "started";
        },
        asio::use_future);
    // The context has to run before outcome.get(): this is the only thread driving it, and get()
    // would otherwise block forever.
    io.run();
    // The configured path is named, not the search's variable.
    EXPECT_EQ(outcome.get(), "chromium /nonexistent/chromium not found");
    auto status = browser_engine_snapshot(*engines);
    EXPECT_FALSE(status.available);
    EXPECT_FALSE(status.product);
    EXPECT_FALSE(engines->browser.slot);

    EXPECT_FALSE(browser_retry_due(engines->browser));
    // Moves the failure 61 seconds into the past instead of waiting for the minute to pass.
    engines->browser.failed_at = Clock::now() - std::chrono::seconds(61);
    // A true answer also claims the retry: the same question asked right after it gives false, so
    // two callers do not both start a browser.
    EXPECT_TRUE(browser_retry_due(engines->browser));
    EXPECT_FALSE(browser_retry_due(engines->browser));
}

// A browser on scripted pipes, kept in the engine's slot; the test plays
// the browser.
struct ScriptedBrowser {
    // The pipes are members and already exist when this body runs. The connection takes over one
    // end of each, and the test keeps the other two to play the browser.
    explicit ScriptedBrowser(test::Runtime& rt) {
        auto browser = std::make_shared<runner::BrowserProcess>();
        browser->connection =
            runner::CdpConnection::create(rt.executor(), to_agent.read.release(), to_browser.write.release());
        process = browser;
    }
    // Waits for the check's command and returns its id.
    uint64_t asked() {
        // Commands end in a NUL byte. Reading byte by byte stops exactly there and leaves a
        // following command in the pipe; the read blocks until the agent has written.
        std::string text;
        char c;
        while (::read(to_browser.read.get(), &c, 1) == 1 && c != '\0') text += c;
        auto command = json::parse(text);
        EXPECT_EQ(command["method"], "Browser.getVersion");
        return command["id"].get<uint64_t>();
    }
    // Sends one NUL-terminated message and returns once the connection has read from the pipe, so
    // a caller may move the clock knowing that the bytes have arrived.
    void say(const std::string& message) {
        auto& conn = *process->connection;
        // Taken before the write: afterwards the connection might already have read the message,
        // and the loop would wait for a change that had happened.
        const uint64_t before = conn.bytes_read();
        std::string framed = message + '\0';
        ASSERT_EQ(::write(to_agent.write.get(), framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
        // Real time, not the frozen Clock, so the wait still ends when the connection reads
        // nothing.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (conn.bytes_read() == before && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    }
    platform::Pipe to_agent = platform::make_pipe();
    platform::Pipe to_browser = platform::make_pipe();
    std::shared_ptr<runner::BrowserProcess> process;
};

// After a run that did not pass, the browser is checked. Silent (no answer,
// nothing else from it for the bound): it leaves the slot, so the next run
// starts a new one, but it is not ended under the run that still holds it;
// it ends when that run lets it go. Busy (talking without answering until
// the check gives up) or answering: it stays.
TEST(BrowserEngine, ASilentBrowserIsRetiredNotEndedAndABusyOneStays) {
    using namespace std::chrono_literals;
    test::FrozenClock frozen;
    Clock::use_test_time();
    test::Runtime rt;
    auto engines = Engines::create({});
    // Puts the browser in the slot and marks it as the one to check. The lock is gone when the
    // lambda returns, before the check is spawned.
    auto suspect = [&](const std::shared_ptr<runner::BrowserProcess>& browser) {
        engines->browser.slot = browser;
        std::lock_guard lock(engines->browser.status_lock);
        engines->browser.suspect = browser;
    };
    {
        ScriptedBrowser b(rt);
        suspect(b.process);
        auto check = rt.spawn(check_suspect_browser(engines->browser));
        // asked() blocks until the check has sent its command, and the answer carries the same id
        // so that the connection can match the two.
        b.say(json::write(json::Json{{"id", b.asked()}, {"result", json::Json::object()}}));
        check.get();
        EXPECT_EQ(engines->browser.slot, b.process);
    }
    {
        ScriptedBrowser b(rt);
        suspect(b.process);
        auto check = rt.spawn(check_suspect_browser(engines->browser));
        b.asked();
        // Events keep coming, 4 s apart, until the check gives up.
        for (auto waited = 0s; waited < kBrowserCheckCap; waited += 4s) {
            // Time may move only once the check is asleep on the Clock; an earlier advance would
            // pass before its timer was set and not count towards it.
            ASSERT_TRUE(Clock::wait_for_sleepers(1));
            b.say(R"({"method":"Network.dataReceived","params":{}})");
            Clock::advance(4s);
        }
        check.get();
        EXPECT_EQ(engines->browser.slot, b.process);
        EXPECT_FALSE(b.process->life->ended());
    }
    {
        ScriptedBrowser b(rt);
        suspect(b.process);
        std::shared_ptr<runner::BrowserProcess> run_hold = b.process;  // a run still on it
        std::weak_ptr<runner::BrowserProcess> watch = b.process;
        // Drops the test's own reference. Only then can the weak pointer expire when the slot and
        // the run have both let go.
        b.process.reset();
        auto check = rt.spawn(check_suspect_browser(engines->browser));
        b.asked();
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        // One jump over the whole silence bound, with no message since the command.
        Clock::advance(kBrowserHealthLimit);
        check.get();
        EXPECT_FALSE(engines->browser.slot);
        // The run goes on with its browser.
        EXPECT_FALSE(run_hold->life->ended());
        EXPECT_FALSE(run_hold->connection->is_closed());
        // Its end lets the browser go.
        run_hold.reset();
        // Expiry shows that neither the suspect mark nor the finished check still owns the
        // browser.
        EXPECT_TRUE(watch.expired());
    }
}

}  // namespace
}  // namespace mendrel::agent
