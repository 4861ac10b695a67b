// The evidence of one step as a run with full evidence takes it: the PNG
// screenshot and the snapshot document of an 800x600 local page
// (BM_StepEvidence), against the bare DevTools calls underneath, one
// Page.captureScreenshot and one Accessibility.getFullAXTree
// (BM_StepEvidence_floor). Reports the median and 99th percentile.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "runner/support/browser_support.hpp"
#include "core/json.hpp"
#include "runner/browser/browser.hpp"
#include "runner/run/run_record.hpp"
#include "runner/run/step_evidence.hpp"

using namespace mendrel;
using json::Json;

namespace {

const char* const kPage = R"HTML(<html><body style="margin:0;font:16px sans-serif">
<h1>Orders</h1><table border=1>
<tr><th>Id</th><th>Customer</th><th>Total</th></tr>
<tr><td>1</td><td>Ada</td><td>12.50</td></tr><tr><td>2</td><td>Grace</td><td>7.00</td></tr>
</table><p style="color:#246">A local page with some text, a table and colour.</p>
<div style="width:300px;height:200px;background:linear-gradient(90deg,#c33,#33c)"></div></body></html>)HTML";

// One browser, context and page for the whole program.
struct Setup {
    // Members are destroyed in reverse order, after the destructor's body: the server and the
    // runtime go last, so both are still there while the browser is closed.
    test::HttpServer server{kPage};
    test::Runtime rt{2};
    std::filesystem::path temp;
    std::unique_ptr<runner::BrowserProcess> browser;
    // Holds no page until the constructor's last line puts the attached one in.
    runner::Surface surface{runner::Surface::Browser{}};
    std::optional<runner::EventReceiver> events;

    // Brings the browser to a loaded page in a fixed order: launch, context, event channel,
    // target, session, viewport, navigation. A failed DevTools call throws instead of leaving a
    // half-built page to be measured.
    Setup() {
        char tmpl[] = "/tmp/mendrel-bench-XXXXXX";
        temp = ::mkdtemp(tmpl);
        runner::BrowserLaunchOptions o;
        o.chromium = test::chromium_path();
        o.no_sandbox = true;
        o.chromium_args = {"--disable-gpu", "--log-level=3"};
        o.temp_dir = temp;
        browser = rt.run(runner::launch_browser(o));
        auto conn = browser->connection;
        // Blocks until the answer is there, so each step below starts only once the one before it
        // has been answered.
        auto send = [&](std::string method, Json params, std::optional<std::string> session = {}) {
            auto r = rt.run(conn->send(std::move(method), std::move(params), std::move(session)));
            if (!r.ok()) throw std::runtime_error(r.error().display());
            return r.value();
        };
        std::string ctx = send("Target.createBrowserContext",
                               {{"proxyServer", "direct://"}, {"proxyBypassList", "<-loopback>"}})["browserContextId"];
        // The page attaches to the context's own event channel.
        auto channel = runner::event_channel();
        // Must come before Target.createTarget: the attach event the loop below waits for arrives
        // on this channel.
        conn->register_context(ctx, channel.first);
        events.emplace(std::move(channel.second));
        std::string target = send("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", ctx}})["targetId"];
        std::string session;
        // The deadline is fixed once, so other events arriving in between do not extend the 20
        // seconds. When it passes, the loop ends with session still empty.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (auto ev = events->receive_until(end))
            if (ev->method == "Target.attachedToTarget") {
                session = ev->params["sessionId"];
                break;
            }
        if (session.empty()) throw std::runtime_error("the page did not attach");
        // A target held at its start for a debugger does not go on until this is sent.
        send("Runtime.runIfWaitingForDebugger", Json::object(), session);
        // A scale factor of 1 makes the screenshot 800x600 pixels whatever the machine's display.
        send("Emulation.setDeviceMetricsOverride",
             {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}}, session);
        std::string url = server.url("/");
        send("Page.navigate", {{"url", url}}, session);
        // Up to 400 tries with 25 ms between them, about 10 seconds of waiting plus the time of
        // the calls.
        for (int i = 0; i < 400; ++i) {
            auto r = send("Runtime.evaluate", {{"expression", "document.readyState"}, {"returnByValue", true}}, session);
            if (r["result"].value("value", "") == "complete") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        auto page = std::make_shared<runner::Page>();
        page->session_id = session;
        page->target_id = target;
        page->context_id = ctx;
        page->connection = conn;
        page->state = std::make_shared<runner::PageState>();
        // An hour is far longer than the benchmarks need, so the limit does not cut into a
        // measurement.
        page->run_control = runner::RunControl::make(std::chrono::hours(1));
        surface.kind = runner::Surface::Browser{page};
    }
    // The browser is closed before its folder is removed. Processes on their way out can still
    // write there, so the removal is repeated, up to 100 times 50 ms apart, until the folder is
    // gone; errors go to ec and do not throw.
    ~Setup() {
        rt.run(runner::close_browser(std::move(browser)));
        std::error_code ec;
        for (int i = 0; i < 100 && std::filesystem::exists(temp); ++i) {
            std::filesystem::remove_all(temp, ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

// The browser starts at the first call, before that benchmark's timed loop, and is closed at
// program exit. Both benchmarks therefore measure the same page.
Setup& setup() {
    static Setup s;
    return s;
}

// Sorts the caller's samples in place, so their order in time is lost.
void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    // Nearest rank, rounded by the 0.5. With 100 samples, 0.50 gives 0.5 * 99 + 0.5 = 50, and 0.99
    // gives 98.51, cut to index 98: the second largest. No samples give 0.
    auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * (ms.size() - 1) + 0.5))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}

void BM_StepEvidence(benchmark::State& state) {
    auto& s = setup();
    auto test = std::make_shared<runner::PreparedTest>();
    // The test's own mode is off; the two items checked below are expected because of
    // full_evidence.
    test->evidence = spec::EvidenceMode::off;
    auto options = std::make_shared<runner::RunOptions>();
    options->full_evidence = true;
    runner::RunContext run(test, options, runner::RunControl::make(std::chrono::hours(1)), Uuid::v7(), Clock::now());
    run.surface = s.surface;
    std::vector<double> ms;
    for (auto _ : state) {
        runner::begin_step(run, "step");
        // The samples cover finish_step alone. The benchmark's own time column also includes
        // begin_step and the clearing below.
        auto start = std::chrono::steady_clock::now();
        s.rt.run(runner::finish_step(run, runner::StepOutcome::Passed, std::nullopt, std::nullopt));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (run.evidence.size() != 2) {
            state.SkipWithError("the step did not get its two evidence items");
            return;
        }
        // Without this the evidence would pile up: the second iteration would find 4 items and
        // fail the check for 2.
        run.evidence.clear();
        run.steps.clear();
        run.part_names.clear();
    }
    report(state, ms);
}

void BM_StepEvidence_floor(benchmark::State& state) {
    auto& s = setup();
    const auto& page = s.surface.browser()->page;
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // One call after the other: the tree is asked for only when the screenshot has arrived, so
        // a sample is the sum of both.
        auto shot = s.rt.run(page->connection->send(std::string("Page.captureScreenshot"), Json{{"format", "png"}},
                                                    page->session_id));
        auto tree = s.rt.run(page->connection->send(std::string("Accessibility.getFullAXTree"), Json::object(),
                                                    page->session_id));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Checked after the sample is taken, so the check adds nothing to it. A failure returns
        // without reporting percentiles.
        if (!shot.ok() || !tree.ok()) {
            state.SkipWithError("a DevTools call failed");
            return;
        }
    }
    report(state, ms);
}

}  // namespace

// The fixed count gives both benchmarks 100 samples, so their percentiles are read at the same
// ranks.
BENCHMARK(BM_StepEvidence)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_StepEvidence_floor)->Unit(benchmark::kMillisecond)->Iterations(100);

BENCHMARK_MAIN();
