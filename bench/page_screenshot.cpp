// A screenshot of an 800x600 viewport of a local page in the real browser:
// one Page.captureScreenshot round trip and the Base64 decoding, as PNG and
// as JPEG, beside the bare command on the same page. Reports the median and
// 99th percentile per capture.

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
#include "runner/page/screenshot.hpp"

using namespace mendrel;
using json::Json;

namespace {

// What is drawn here settles the encoded size shown in the `bytes` counter, so results from before
// and after a change to the page cannot be compared.
const char* const kPage = R"HTML(<html><body style="margin:0;font:16px sans-serif">
<h1>Orders</h1><table border=1>
<tr><th>Id</th><th>Customer</th><th>Total</th></tr>
<tr><td>1</td><td>Ada</td><td>12.50</td></tr><tr><td>2</td><td>Grace</td><td>7.00</td></tr>
</table><p style="color:#246">A local page with some text, a table and colour.</p>
<div style="width:300px;height:200px;background:linear-gradient(90deg,#c33,#33c)"></div></body></html>)HTML";

// One browser, context and page for the whole program.
struct Setup {
    // The server and the runtime come first so that they are destroyed last, after the browser,
    // surface and page that depend on them.
    test::HttpServer server{kPage};
    test::Runtime rt{2};
    std::filesystem::path temp;
    std::unique_ptr<runner::BrowserProcess> browser;
    runner::Surface surface{runner::Surface::Browser{}};
    std::shared_ptr<runner::Page> page;
    std::optional<runner::EventReceiver> events;

    // Brings the page to a loaded state in a fixed order: browser, context, event channel, target,
    // attach event, viewport, navigation. Each command needs an id from an earlier answer or
    // event, and any failed command throws.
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
        // Waits for the answer before returning, so commands reach the browser strictly one after
        // another. Without a session the command goes to the browser itself, with one to the page.
        auto send = [&](std::string method, Json params, std::optional<std::string> session = {}) {
            auto r = rt.run(conn->send(std::move(method), std::move(params), std::move(session)));
            if (!r.ok()) throw std::runtime_error(r.error().display());
            return r.value();
        };
        // The context has its own proxy setting, so a proxy configured on the machine cannot get
        // between the page and the local server.
        std::string ctx = send("Target.createBrowserContext",
                               {{"proxyServer", "direct://"}, {"proxyBypassList", "<-loopback>"}})["browserContextId"];
        // The page attaches to the context's own event channel.
        auto channel = runner::event_channel();
        // Must precede Target.createTarget: the attach event could otherwise arrive before
        // anything listens for this context.
        conn->register_context(ctx, channel.first);
        events.emplace(std::move(channel.second));
        std::string target = send("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", ctx}})["targetId"];
        std::string session;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (auto ev = events->receive_until(end))
            if (ev->method == "Target.attachedToTarget") {
                session = ev->params["sessionId"];
                break;
            }
        // Reached without a session when the 20 seconds ran out or the channel gave no more
        // events.
        if (session.empty()) throw std::runtime_error("the page did not attach");
        send("Runtime.runIfWaitingForDebugger", Json::object(), session);
        // Fixes the viewport before the page loads, so each capture encodes the same 800x600
        // pixels whatever the window's default size.
        send("Emulation.setDeviceMetricsOverride",
             {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}}, session);
        std::string url = server.url("/");
        send("Page.navigate", {{"url", url}}, session);
        // Waits for the load to finish, so that no screenshot is timed against a half-drawn page.
        // The wait is bounded at 400 rounds and then goes on regardless.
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
        page->run_control = runner::RunControl::make(std::chrono::hours(1));
        // capture() goes through the surface and the bare benchmark through `page`; both lead to
        // the same Page, session and connection.
        surface.kind = runner::Surface::Browser{page};
        this->page = page;
    }
    ~Setup() {
        // Closing waits on the runtime, which is still alive here because members are destroyed
        // only after this body.
        rt.run(runner::close_browser(std::move(browser)));
        std::error_code ec;
        // Tries again every 50 ms while the folder exists, since a browser process on its way out
        // can hold or recreate files. Errors go to `ec` and do not throw.
        for (int i = 0; i < 100 && std::filesystem::exists(temp); ++i) {
            std::filesystem::remove_all(temp, ec);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

// One browser serves all three benchmarks, so they compare captures of the same page in the same
// process.
Setup& setup() {
    static Setup s;
    return s;
}

// Sorts its own copy and takes the nearest sample. For 200 samples p50 is index 100 (99.5 + 0.5)
// and p99 is index 197 (197.01 + 0.5, cut down), the third slowest; an empty list gives 0 for
// both.
void report(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * (ms.size() - 1) + 0.5))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
}

// Times one whole capture per iteration, with PNG for no quality and JPEG for a given one. The
// sample is taken before the result is checked, but a failure returns before the report, so no
// percentiles come from a broken run.
void capture(benchmark::State& state, std::optional<uint32_t> quality) {
    // Fetched before the loop, so starting the browser is not part of any sample.
    auto& s = setup();
    std::vector<double> ms;
    size_t bytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto shot = s.rt.run(runner::capture_page_screenshot(s.surface, quality));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!shot.ok()) {
            state.SkipWithError(shot.error().message.c_str());
            return;
        }
        // Only the last capture's size is reported.
        bytes = shot.value().size();
    }
    report(state, std::move(ms));
    state.counters["bytes"] = double(bytes);
}

void BM_Screenshot(benchmark::State& state) { capture(state, std::nullopt); }
void BM_ScreenshotJpeg(benchmark::State& state) { capture(state, 80); }

// The bare command on the same page and connection, its answer not decoded.
void BM_Screenshot_bare(benchmark::State& state) {
    // The command passes through the same rt.run as in capture(), so the hand-over to the runtime
    // is in both figures and cancels out when they are compared.
    auto& s = setup();
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto shot = s.rt.run(s.page->connection->send("Page.captureScreenshot", Json{{"format", "png"}}, s.page->session_id));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!shot.ok()) {
            state.SkipWithError(shot.error().display().c_str());
            return;
        }
    }
    report(state, std::move(ms));
}

}  // namespace

// A fixed count gives each percentile the same number of samples, where the library would
// otherwise pick a count from the measured speed.
BENCHMARK(BM_Screenshot)->Unit(benchmark::kMillisecond)->Iterations(200);
// This asks for PNG, so its partner for comparison is BM_Screenshot and not the JPEG run.
BENCHMARK(BM_Screenshot_bare)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ScreenshotJpeg)->Unit(benchmark::kMillisecond)->Iterations(200);

BENCHMARK_MAIN();
