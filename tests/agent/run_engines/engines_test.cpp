// The shared engines: the desktop permit and its holder, the browser
// status after failed launches, and the engines' published records.

#include "agent/run_engines/engines.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/support/status_edits.hpp"
#include "platform/process.hpp"
#include "runner/api/launched_browser.hpp"
#include "support/clock_steps.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

// Every call draws a new case id, so two holders of the same name are still different runs. The
// name is what the tests read back: "a" gives the holder text "case a".
RunHolder case_holder(std::string name) {
    RunHolder h;
    h.kind = RunKind::case_run;
    h.name = std::move(name);
    h.case_id = Uuid::v4();
    return h;
}

// The order is made visible in steps: one holder takes the single permit, two more queue behind
// it, and nothing moves until the first lets go.
TEST(DesktopPermit, OneHolderAtATimeInArrivalOrderAndTheSlotNamesIt) {
    auto engines = Engines::create({});
    asio::io_context io;
    std::vector<std::string> order;
    std::vector<std::optional<std::string>> seen_holder;
    DesktopHold first;
    // The hold is moved into a variable outside the coroutine. A local one would give the permit
    // back as soon as the coroutine ended, and the waiters below would have nothing to wait for.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { first = co_await hold_desktop(*engines, case_holder("a")); },
                   asio::detached);
    io.run();
    ASSERT_TRUE(first);
    EXPECT_EQ(holder_text(*desktop_holder(*engines)), "case a");

    for (std::string name : {"b", "c"})
        asio::co_spawn(
            io,
            [&, name]() -> asio::awaitable<void> {
                // The hold lives until the end of this body, so b gives the permit up by
                // finishing, and that lets c in. The name is captured by value because the loop
                // variable is gone before the coroutine resumes.
                auto hold = co_await hold_desktop(*engines, case_holder(name));
                order.push_back(name);
                auto h = desktop_holder(*engines);
                seen_holder.push_back(h ? std::optional<std::string>(h->name) : std::nullopt);
            },
            asio::detached);
    // An io_context that has run out of work stays stopped until it is restarted. poll then runs
    // what is ready without blocking, which brings both coroutines to their wait and leaves order
    // empty.
    io.restart();
    io.poll();
    EXPECT_TRUE(order.empty());
    first.release();
    // Checked before the context runs again: releasing empties the holder slot at once, and b
    // enters its name when it actually resumes.
    EXPECT_FALSE(desktop_holder(*engines));
    io.restart();
    io.run();
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(seen_holder, (std::vector<std::optional<std::string>>{"b", "c"}));
    EXPECT_FALSE(desktop_holder(*engines));
    // The count is back at one after three holds, so no permit was lost or returned twice.
    EXPECT_EQ(engines->desktop_permits_free(), 1u);
}

TEST(DesktopPermit, AWaitThatRunsOutOfTimeTakesNothingAndLeavesTheHolder) {
    auto engines = Engines::create({});
    asio::io_context io;
    DesktopHold held;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { held = co_await hold_desktop(*engines, case_holder("a")); },
                   asio::detached);
    io.run();
    std::optional<size_t> winner;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
            // The operator finishes with the first side to succeed and cancels the other. Index 0
            // would be the hold and 1 is the timer; as "a" keeps the permit throughout, the timer
            // wins after 5 ms.
            auto r = co_await (hold_desktop(*engines, case_holder("b")) || t.async_wait(asio::use_awaitable));
            winner = r.index();
        },
        asio::detached);
    io.restart();
    io.run();
    EXPECT_EQ(winner, 1u);
    // The waiter's name must not reach the slot before it owns the permit, or the status would
    // name a run that never had the desktop.
    EXPECT_EQ(desktop_holder(*engines)->name, "a");
    held.release();
    // Shows that the cancelled wait left the queue; a waiter still in it could have taken the
    // permit on release.
    EXPECT_EQ(engines->desktop_permits_free(), 1u);
}

TEST(Engines, PublishedRecordsAtConstruction) {
    EnginesSettings s;
    s.concurrency = 3;
    s.desktop_mode.kind = DesktopMode::User{"tester", false};
    s.desktop_apps = {"Notepad"};
    // Differs from the allowed "Notepad" in letter case alone, so the published list has one entry
    // for both, in the spelling of desktop_apps. "Calc" is new and follows it, which gives
    // {"Notepad", "Calc"}.
    s.desktop_app_profiles["notepad"] = {};
    s.desktop_app_profiles["Calc"] = {};
    auto engines = Engines::create(s);
    auto desktop = desktop_engine_snapshot(*engines);
    EXPECT_TRUE(desktop.enabled);
    EXPECT_FALSE(desktop.available);
    EXPECT_EQ(desktop.user, "tester");
    EXPECT_EQ(desktop.apps, (std::vector<std::string>{"Notepad", "Calc"}));
    // Nothing has judged the session yet, so the state is unset rather than some default.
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
    EnginesSettings one_profile;
    one_profile.desktop_app_profiles["Calc"] = {};
    // A profile alone is enough: the list of apps counts as filled even when desktop_apps is
    // empty.
    EXPECT_FALSE(desktop_apps_missing(*Engines::create(one_profile)));
}

TEST(BrowserStatus, AFailedLaunchIsRecordedByWhatItSays) {
    struct Case {
        const char* what;
        std::function<void()> fail;
        bool found;
        std::optional<BrowserKind> product;
        std::optional<std::string> version;
        std::string message;
    };
    // The three cases treat the old product and version differently. A too old browser replaces
    // them with the ones in the error, nothing found clears them, and a browser that was found but
    // failed keeps edge 130.0. The message is the outermost context, "outer" and not "chromium not
    // found".
    std::vector<Case> cases{
        {"too old", [] { throw runner::TooOldError(runner::TooOld{runner::BrowserKind::Chrome, "119.0.1"}); }, true,
         BrowserKind::chrome, "119.0.1", "Chrome 119.0.1 is older than 120, the minimum major version"},
        {"nothing found", [] { throw Error("chromium not found").with_context("outer"); }, false, std::nullopt,
         std::nullopt, "outer"},
        {"found but failed", [] { throw Error("chromium did not start within 30s"); }, true, BrowserKind::edge,
         "130.0", "chromium did not start within 30s"},
    };
    for (const auto& c : cases) {
        // Starts as a working browser, so that each field a failure should clear or replace has
        // something in it.
        BrowserStatus status;
        status.available = true;
        status.product = BrowserKind::edge;
        status.version = "130.0";
        try {
            c.fail();
        } catch (const std::exception& e) {
            // The exception is passed on by reference to its base, which keeps its real type, so
            // the too old case can still be told from a plain Error.
            record_engine_error(status, e, c.found);
        }
        EXPECT_FALSE(status.available) << c.what;
        EXPECT_EQ(status.product, c.product) << c.what;
        EXPECT_EQ(status.version, c.version) << c.what;
        EXPECT_EQ(status.message, c.message) << c.what;
    }
}

TEST(BrowserEngine, AFailedStartIsRecordedLeavesTheSlotEmptyAndIsRetriedAfterAMinute) {
    EnginesSettings settings;
    settings.chromium = "/nonexistent/chromium";
    test::StatusEditors edits;
    auto engines = edits.engines(std::move(settings));
    // Gives the status a product beforehand; the empty product checked later is then the work of
    // the failed start and not just the initial value.
    edits.browser->edit([](BrowserStatus& s) { s.product = BrowserKind::chrome; });
    asio::io_context io;
    auto outcome = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<std::string> {
            try {
                co_await engines->browser().start();
            } catch (const Error& e) {
                // Turns the error into the coroutine's result, so the future yields text in both
                // outcomes and the comparison shows what went wrong.
                co_return e.display();
            }
            co_return "started";
        },
        asio::use_future);
    io.run();
    // The configured path is named, not the search's variable.
    EXPECT_EQ(outcome.get(), "chromium /nonexistent/chromium not found");
    auto status = browser_engine_snapshot(*engines);
    EXPECT_FALSE(status.available);
    EXPECT_FALSE(status.product);
    EXPECT_TRUE(engines->browser().browsers().empty());

    EXPECT_FALSE(engines->browser().retry_due());
    // The clock is moved instead of waiting. 61 seconds is just past the minute after which a new
    // attempt is due.
    Clock::advance(std::chrono::seconds(61));
    EXPECT_TRUE(engines->browser().retry_due());
    // Asking uses up the turn: the second call gets false although the clock has not moved, so one
    // due time leads to one retry.
    EXPECT_FALSE(engines->browser().retry_due());
    // The clock is shared by the whole program, so the step is taken back for the tests that run
    // after this one.
    Clock::advance(-std::chrono::seconds(61));
}

}  // namespace
}  // namespace mendrel::agent
