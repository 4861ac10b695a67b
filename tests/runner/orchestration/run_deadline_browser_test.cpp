// A run ends at its deadline whatever the page or the browser does: hostile
// pages served by the test (an answer that never comes, a body without an
// end, an alert loop, a busy loop, a console and network flood, huge console
// texts to mask) and a browser stopped mid-run, each with a short run
// timeout. The run's duration, on its own clock, says it ended within its
// timeout plus 2 s, and the browser closes afterwards. How long that takes
// on the wall clock of a loaded machine is no property of the run.

#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "runner/support/browser_engine.hpp"

#include "runner/orchestration/run_entry.hpp"
#include "runner/orchestration/run_entry_support.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/real_browser.hpp"
#include "support/held_process.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 3s;
constexpr auto kOverrunBound = 2s;

test::HttpReply endless_body() {
    test::HttpReply r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><h1>Loading";
    r.endless = true;
    return r;
}

struct Hostile {
    const char* name;
    test::HttpReply page;
    const char* script;
};

class RunDeadline : public test::RealBrowser {
protected:
    std::shared_ptr<const PreparedTest> browser_test(std::string start_url, std::string script) {
        return test::built_test(browser_inputs(std::move(start_url), std::move(script)));
    }
    // The browser test `browser_test` builds, to change before it is built.
    static TestInputs browser_inputs(std::string start_url, std::string script) {
        TestInputs in;
        documents::Browser b;
        b.start_url = std::move(start_url);
        in.target = b;
        in.name = "hostile";
        in.script = std::move(script);
        in.script_hash = "h";
        in.timeout = kTimeout;
        in.bounds = local_run_bounds();
        in.evidence = documents::EvidenceMode::always;
        return in;
    }

    // Runs the test, then closes the browser as `test run` does; checks the
    // run's end against the deadline.
    RunResult run_and_close(std::shared_ptr<const PreparedTest> t, std::shared_ptr<RunOptions> options) {
        RunResult r = rt.run(run_test_entry(RunEngine::browser(*browser), std::move(t), std::move(options))).take();
        // A run past its timeout passes only when its script ended in time
        // and what came after (its last step's evidence) within the end
        // bound.
        EXPECT_LE(r.duration_ms, std::chrono::milliseconds(kTimeout + kOverrunBound).count());
        rt.run(close_browser(std::move(browser)));
        return r;
    }
};

TEST_F(RunDeadline, HostilePagesEndTheRunAtItsDeadline) {
    const std::string never_loads = "app.step('a');\nprint('never');";
    const std::string clicks = "app.step('a');\napp.click({ text: 'Go' });\napp.click({ text: 'Go' });\nprint('never');";
    const Hostile cases[] = {
        {"an answer that never comes", test::hang_reply(), never_loads.c_str()},
        {"a body without an end", endless_body(), never_loads.c_str()},
        {"an alert loop", test::html("<button>Go</button><script>onload = () => { for (;;) alert('x'); };</script>"),
         clicks.c_str()},
        {"a busy loop at the click", test::html("<button onclick='for (;;) {}'>Go</button>"), clicks.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!browser) {
            browser = rt.run(launch_browser(test::options_in(temp.path)));
            conn = browser->connection;
        }
        test::HttpServer server{c.page};
        RunResult r = run_and_close(browser_test(server.url("/"), c.script), std::make_shared<RunOptions>());
        EXPECT_NE(r.result, RunOutcome::Passed);
        // A click's wait ends 250 ms before the run's deadline and says so;
        // where nothing but the deadline bounds the wait the run's timeout
        // speaks. Either way the run fails in time.
        const bool click_may_answer = c.script == clicks.c_str();
        // The run's timeout names what was waiting, in parentheses.
        EXPECT_TRUE(r.message.value_or("").starts_with("timeout: the run did not finish within 3s") ||
                    (click_may_answer &&
                     r.message == "click: { text: \"Go\" }: the page did not answer within the action wait"))
            << r.message.value_or("(none)");
        EXPECT_FALSE(r.output);
    }
}

TEST_F(RunDeadline, AFloodIsNeverAPassPastTheTimeout) {
    test::HttpServer server{test::html(
        "<script>setInterval(() => { for (let i = 0; i < 200; i++) { console.log('flood ' + i + ' ' + "
        "'x'.repeat(200)); fetch('/n?' + i).catch(() => {}); } }, 5);</script><h1>Flood</h1>")};
    auto options = std::make_shared<RunOptions>(
        local_run_options(temp.path / "out", std::nullopt, ProxySettings::direct()));
    RunResult r = run_and_close(
        browser_test(server.url("/"), "app.step('a');\napp.expectVisible({ text: 'Flood' });\napp.step('b');"),
        options);
    if (r.result != RunOutcome::Passed) {
        EXPECT_TRUE(r.message.value_or("").starts_with("timeout: the run did not finish within 3s"))
            << r.message.value_or("(none)");
    }
}

TEST_F(RunDeadline, HugeConsoleTextsDenseInEscapesCostWhatIsKeptOfThem) {
    // Eight console texts of 1 MiB, each nothing but escapes, with a secret
    // set: masked whole, each would hold the run for seconds.
    test::HttpServer server{test::html(
        R"(<h1>Wait</h1><script>const unit = '%25&#37;\\u0025=3D\\x25&amp;=?';)"
        R"(const text = unit.repeat(Math.ceil(1048576 / unit.length));)"
        R"(setTimeout(() => { for (let i = 0; i < 8; i++) console.log(text + i);)"
        R"( document.body.innerHTML = '<h1>Logged</h1>'; }, 0);</script>)")};
    auto in = browser_inputs(server.url("/"), "app.step('a');\napp.expectVisible({ text: 'Logged' });");
    in.secrets = TestSecrets{.known = {{"pw", "s3cr3t-Pa55word"}}};
    auto t = test::built_test(std::move(in));
    RunResult r = run_and_close(t, std::make_shared<RunOptions>());
    if (r.result != RunOutcome::Passed) {
        EXPECT_TRUE(r.message.value_or("").starts_with("timeout: the run did not finish within 3s"))
            << r.message.value_or("(none)");
    }
}

TEST_F(RunDeadline, AWholePageOfManyReadingsIsMaskedWithinTheDeadline) {
    // 50 MiB of escapes that each read as the lead of another, every way
    // at once, read whole with a secret set: the masking is the run's work
    // and ends with it.
    test::HttpServer server{test::html(
        R"(<script>const units = ['%25', '=25', '&#37;', '\\x25', '&amp;', '%2', '5', ' '];)"
        R"(let seed = 92; const parts = []; let size = 0;)"
        R"(while (size < 1048576) { seed = (seed * 1103515245 + 12345) % 2147483648;)"
        R"( const u = units[seed % units.length]; parts.push(u); size += u.length; })"
        R"(const mib = parts.join(''); const pre = document.createElement('pre');)"
        R"(pre.textContent = mib.repeat(50); document.body.appendChild(pre);</script>)")};
    auto in = browser_inputs(server.url("/"), "app.step('a');\nconst t = app.readText();\nprint(t.length);");
    in.secrets = TestSecrets{.known = {{"pw", "s3cr3t-Pa55word"}}};
    RunResult r = run_and_close(test::built_test(std::move(in)), std::make_shared<RunOptions>());
    if (r.result != RunOutcome::Passed) {
        EXPECT_TRUE(r.message.value_or("").starts_with("timeout: the run did not finish within 3s"))
            << r.message.value_or("(none)");
    }
}

TEST_F(RunDeadline, ABrowserStoppedMidRunEndsTheRunAndIsKilledAtTheClose) {
    test::HttpServer server{test::html("<button>Go</button>")};
    const auto held = test::HeldProcess::find(browser->process.pid());
    ASSERT_TRUE(held);
    auto live = std::make_shared<test::RecordingLive>();
    // The browser stops as the run starts, while the run opens its page: on
    // a loaded machine the page may not be up within the 3 s, but the stop
    // always falls inside the run.
    bool stopped = false;
    live->on_start = [&held, &stopped] { stopped = held->stop(); };
    auto options = std::make_shared<RunOptions>();
    options->live = live;
    RunResult r = run_and_close(
        browser_test(server.url("/"), "app.step('a');\napp.click({ text: 'Go' });\nprint('never');"), options);
    ASSERT_TRUE(stopped);
    // The opening waited for it until the run's end; the run names the
    // browser, not the wait.
    EXPECT_EQ(r.result, RunOutcome::Error);
    EXPECT_EQ(r.message, "browser: the browser is not answering");
    // A step the stop cut (when the page opened in time to have one) is the
    // browser's error too, never a failure of the test.
    for (const auto& step : r.steps) {
        EXPECT_EQ(step.result, StepOutcome::Error) << step.name;
        EXPECT_EQ(step.error, "browser: the browser is not answering") << step.name;
    }
    // The close killed it, stopped as it was.
    EXPECT_TRUE(held->reaped());
}

// The browser stops as the run starts, while it opens its page, with time
// to spare before the run's timeout: the run's watcher finds it silent and
// the opening ends then, naming the browser, not at the run's timeout.
TEST_F(RunDeadline, ABrowserStoppedWhileThePageOpensEndsTheOpeningWhenFoundSilent) {
    test::HttpServer server{test::html("<button>Go</button>")};
    const auto held = test::HeldProcess::find(browser->process.pid());
    ASSERT_TRUE(held);
    auto live = std::make_shared<test::RecordingLive>();
    bool stopped = false;
    live->on_start = [&held, &stopped] { stopped = held->stop(); };
    auto options = std::make_shared<RunOptions>();
    options->live = live;
    auto in = browser_inputs(server.url("/"), "app.step('a');\nprint('never');");
    in.timeout = 20s;
    RunResult r = rt.run(run_test_entry(RunEngine::browser(*browser), test::built_test(std::move(in)), options)).take();
    rt.run(close_browser(std::move(browser)));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(r.result, RunOutcome::Error);
    EXPECT_EQ(r.message, "browser: the browser is not answering");
    // Found by the watcher (its quiet second and its 3 s question), well
    // before the run's 20 s.
    EXPECT_LE(r.duration_ms, 10000u);
    EXPECT_TRUE(held->reaped());
}

}  // namespace
}  // namespace mendrel::runner
