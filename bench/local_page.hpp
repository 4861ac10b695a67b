/*
 * Runs steps against a real browser page and turns their times into p50 and p99 counters.
 * LocalPage and BlankPage each launch a browser, open a context and register an event channel for
 * it before they create the target, because the session id needed for page commands comes with the
 * attach event on that channel. LocalPage goes on to load kLocalPage from its own server and
 * throws when a command fails; BlankPage stays on about:blank and records a missing context or
 * page in `error`. time_steps reads that `error`, so it takes a BlankPage or a type derived from
 * it, but not a LocalPage.
 */
#pragma once
// What the benchmarks share: the percentile counters, and one real browser
// with an 800x600 page of a local server (text, a table and colour) for the
// whole program.

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "runner/engines/browser/browser.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/surfaces/common/surface.hpp"
#include "support/http_server.hpp"

namespace mendrel::bench {

// The median and 99th percentile of the samples, in milliseconds.
inline void report_percentiles(benchmark::State& state, std::vector<double> ms) {
    // With no samples the counters are left out rather than reported as zero.
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    // Picks the nearest sample without interpolating. For 100 samples p50 is index 50 (49.5 + 0.5)
    // and p99 is index 98 (98.01 + 0.5, cut down); for 20 samples p99 is index 19, the slowest
    // one.
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * (ms.size() - 1) + 0.5))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}

// Times `step` on the program's shared page `shared` once per iteration
// and reports the p50 and p99. The step answers nothing, or why the
// benchmark stops there; a page that could not be made (its `error`)
// stops it before the first.
template <class Shared, class Step>
void time_steps(benchmark::State& state, Shared& shared, Step step) {
    if (!shared.error.empty()) {
        state.SkipWithError(shared.error.c_str());
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // A null answer means success. The clock stops before the answer is looked at, and a
        // failed step leaves no sample.
        const char* failed = step(shared);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (failed) {
            state.SkipWithError(failed);
            return;
        }
        // The library wants seconds here and uses them only for benchmarks registered with
        // UseManualTime; the percentiles are kept in milliseconds.
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    report_percentiles(state, std::move(ms));
}

using json::Json;

// Styles are inline and there are no images or scripts, so the page needs nothing from outside the
// local server.
inline const char* const kLocalPage = R"HTML(<html><body style="margin:0;font:16px sans-serif">
<h1>Orders</h1><table border=1>
<tr><th>Id</th><th>Customer</th><th>Total</th></tr>
<tr><td>1</td><td>Ada</td><td>12.50</td></tr><tr><td>2</td><td>Grace</td><td>7.00</td></tr>
</table><p style="color:#246">A local page with some text, a table and colour.</p>
<div style="width:300px;height:200px;background:linear-gradient(90deg,#c33,#33c)"></div></body></html>)HTML";

// One browser, context and page for the whole program.
struct LocalPage {
    // Members are destroyed in reverse order, so the server and the runtime, declared first,
    // outlive the browser and the page that use them.
    test::HttpServer server{kLocalPage};
    test::Runtime rt{2};
    std::filesystem::path temp;
    std::unique_ptr<runner::BrowserProcess> browser;
    runner::Surface surface{runner::Surface::Browser{}};
    std::shared_ptr<runner::Page> page;
    std::optional<runner::EventReceiver> events;

    LocalPage() {
        // mkdtemp writes the chosen name into its argument, so this must be an array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/mendrel-bench-XXXXXX";
        temp = ::mkdtemp(tmpl);
        runner::BrowserLaunchOptions o;
        o.chromium = test::chromium_path();
        o.no_sandbox = true;
        o.chromium_args = {"--disable-gpu", "--log-level=3"};
        o.temp_dir = temp;
        browser = rt.run(runner::launch_browser(o));
        auto conn = browser->connection;
        // Runs one command to its end on the runtime and throws the error's text on failure, so
        // the lines below can use the answer directly.
        auto send = [&](runner::CdpMethod method, Json params, std::optional<std::string> session = {}) {
            auto r = rt.run(conn->send(method, std::move(params), std::move(session)));
            if (!r.ok()) throw std::runtime_error(r.error().display());
            return r.value();
        };
        std::string ctx = send(runner::Cdp::target_create_browser_context,
                               {{"proxyServer", "direct://"}, {"proxyBypassList", "<-loopback>"}})["browserContextId"];
        // The page attaches to the context's own event channel.
        auto channel = runner::event_channel();
        conn->register_context(ctx, channel.first);
        // The receiver is a member so that the channel keeps its reader after the constructor
        // ends.
        events.emplace(std::move(channel.second));
        std::string target = send(runner::Cdp::target_create_target, {{"url", "about:blank"}, {"browserContextId", ctx}})["targetId"];
        std::string session;
        // One deadline for the whole wait, not for each event: unrelated events are dropped
        // without extending it.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (auto ev = events->receive_until(end))
            if (ev->method == "Target.attachedToTarget") {
                session = ev->params["sessionId"];
                break;
            }
        if (session.empty()) throw std::runtime_error("the page did not attach");
        // A target can be held at its start until the debugger releases it, so this comes before
        // the navigation.
        send(runner::Cdp::runtime_run_if_waiting_for_debugger, Json::object(), session);
        // At scale factor 1 a CSS pixel is one image pixel, so a capture of the viewport is
        // 800x600.
        send(runner::Cdp::emulation_set_device_metrics_override,
             {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}}, session);
        std::string url = server.url("/");
        send(runner::Cdp::page_navigate, {{"url", url}}, session);
        // Polls up to 400 times, 25 ms apart, so it sleeps for ten seconds at most. Running out is
        // not an error; setup goes on with the page as it is.
        for (int i = 0; i < 400; ++i) {
            auto r = send(runner::Cdp::runtime_evaluate, {{"expression", "document.readyState"}, {"returnByValue", true}}, session);
            if (r["result"].value("value", "") == "complete") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        auto page = std::make_shared<runner::Page>();
        page->session_id = session;
        page->target_id = target;
        page->context_id = ctx;
        page->connection = conn;
        page->state = std::make_shared<runner::PageState>();
        page->run_control = runner::RunControl::make(std::chrono::hours(1));
        // The surface and the member share this one Page. The local variable hides the member of
        // the same name, hence `this->` below.
        surface.kind = runner::Surface::Browser{page};
        this->page = page;
    }
    ~LocalPage() {
        // The browser is closed first because it may still be writing to the folder. Files can
        // linger for a moment after that, so the removal is retried for about five seconds and
        // then given up.
        rt.run(runner::close_browser(std::move(browser)));
        std::error_code ec;
        for (int i = 0; i < 100 && std::filesystem::exists(temp); ++i) {
            std::filesystem::remove_all(temp, ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

// The browser starts on the first call, so a caller should fetch the page before its timed loop.
inline LocalPage& local_page() {
    static LocalPage s;
    return s;
}

// A real browser on a runtime of two threads, with one blank page in a
// browser context of its own (page, DOM and accessibility domains on), for
// benchmarks that build their page in script. `error` names what failed.
struct BlankPage {
    // Declared first and so destroyed last, after the objects whose work runs on it.
    boost::asio::io_context ctx;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
    std::vector<std::thread> threads;
    std::unique_ptr<runner::BrowserProcess> browser;
    std::optional<runner::EventReceiver> events;
    std::shared_ptr<runner::Page> page;
    std::string error;

    template <class T>
    T run(boost::asio::awaitable<T> aw) {
        // Blocks the calling thread until the coroutine ends. It is meant for threads outside the
        // context; one of the context's own would be held up for the whole wait.
        return boost::asio::co_spawn(ctx, std::move(aw), boost::asio::use_future).get();
    }
    // Hands the result back unchecked, so each caller decides whether a failure matters. An
    // exception thrown by the coroutine comes out of run().
    runner::CdpResult send(runner::CdpMethod method, Json params, std::optional<std::string> session = std::nullopt) {
        return run(browser->connection->send(method, std::move(params), std::move(session)));
    }

    BlankPage() {
        // The threads must be running before the first run(), which would otherwise wait forever.
        // The guard keeps them alive while no work is queued.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ctx.run(); });
        runner::BrowserLaunchOptions o;
        o.chromium = test::chromium_path();
        o.no_sandbox = true;
        o.chromium_args = {"--disable-gpu", "--log-level=3"};
        browser = run(runner::launch_browser(o));
        auto conn = browser->connection;
        auto ctx_id = send(runner::Cdp::target_create_browser_context, Json::object());
        if (!ctx_id.ok()) {
            error = "no browser context";
            return;
        }
        std::string context_id = ctx_id.value()["browserContextId"];
        auto channel = runner::event_channel();
        conn->register_context(context_id, channel.first);
        events.emplace(std::move(channel.second));
        // The answer is not looked at: if no target is made, no attach event comes and the wait
        // below ends in "no page".
        send(runner::Cdp::target_create_target, Json{{"url", "about:blank"}, {"browserContextId", context_id}});
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (auto ev = events->receive_until(end)) {
            if (ev->method != "Target.attachedToTarget") continue;
            page = std::make_shared<runner::Page>();
            page->session_id = ev->params["sessionId"];
            page->target_id = ev->params["targetInfo"]["targetId"];
            page->context_id = context_id;
            page->connection = conn;
            page->state = std::make_shared<runner::PageState>();
            break;
        }
        if (!page) {
            error = "no page";
            return;
        }
        // The release comes last, so the domains are already on when a held page starts to run.
        for (runner::CdpMethod m : {runner::Cdp::page_enable, runner::Cdp::dom_enable, runner::Cdp::accessibility_enable, runner::Cdp::runtime_run_if_waiting_for_debugger})
            send(m, Json::object(), page->session_id);
    }
    ~BlankPage() {
        // Copied now because the browser is moved away two lines below, while the path is still
        // needed for the wait.
        auto profile = browser->profile_dir;
        page.reset();
        run(runner::close_browser(std::move(browser)));
        // Only waits, up to five seconds, for the profile folder to disappear; unlike LocalPage it
        // removes nothing itself.
        for (int i = 0; i < 100 && std::filesystem::exists(profile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Comes after the close, which needs the context's threads. They must be joined before the
        // vector is destroyed, or the program would terminate.
        guard.reset();
        ctx.stop();
        for (auto& t : threads) t.join();
    }
};

}  // namespace mendrel::bench
