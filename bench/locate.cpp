// Locating one element on a page of 5,000 nodes in a real headless browser:
// by CSS, by text and by accessible role and name. Each reports the p50 and
// p99 of one location in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "local_page.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runner/browser/browser.hpp"
#include "runner/page/frames/frames.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using json::Json;

std::string chromium_path() {
    if (const char* p = std::getenv("MENDREL_CHROMIUM"); p && *p) return p;
    return "/usr/lib/chromium/chromium";
}

// 1,250 rows of a div, a span, a button and a link, with html, head and
// body: 5,003 elements.
const char* const kBuildPage = R"(
  const rows = [];
  for (let i = 0; i < 1250; i++)
    rows.push(`<div class="row" id="row-${i}"><span>Item ${i}</span><button>Action ${i}</button><a href="#r${i}">link</a></div>`);
  document.body.innerHTML = rows.join('');
  document.getElementsByTagName('*').length;
)";

struct Shared {
    boost::asio::io_context ctx;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
    std::vector<std::thread> threads;
    std::unique_ptr<BrowserProcess> browser;
    std::optional<EventReceiver> events;
    std::shared_ptr<Page> page;
    std::string error;

    template <class T>
    T run(boost::asio::awaitable<T> aw) {
        return boost::asio::co_spawn(ctx, std::move(aw), boost::asio::use_future).get();
    }
    CdpResult send(std::string method, Json params, std::optional<std::string> session = std::nullopt) {
        return run(browser->connection->send(std::move(method), std::move(params), std::move(session)));
    }

    Shared() {
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ctx.run(); });
        BrowserLaunchOptions o;
        o.chromium = chromium_path();
        o.no_sandbox = true;
        o.chromium_args = {"--disable-gpu", "--log-level=3"};
        browser = run(launch_browser(o));
        auto conn = browser->connection;
        auto ctx_id = send("Target.createBrowserContext", Json::object());
        if (!ctx_id.ok()) {
            error = "no browser context";
            return;
        }
        std::string context_id = ctx_id.value()["browserContextId"];
        auto channel = event_channel();
        conn->register_context(context_id, channel.first);
        events.emplace(std::move(channel.second));
        send("Target.createTarget", Json{{"url", "about:blank"}, {"browserContextId", context_id}});
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (auto ev = events->receive_until(end)) {
            if (ev->method != "Target.attachedToTarget") continue;
            page = std::make_shared<Page>();
            page->session_id = ev->params["sessionId"];
            page->target_id = ev->params["targetInfo"]["targetId"];
            page->context_id = context_id;
            page->connection = conn;
            page->state = std::make_shared<PageState>();
            break;
        }
        if (!page) {
            error = "no page";
            return;
        }
        for (const char* m : {"Page.enable", "DOM.enable", "Accessibility.enable", "Runtime.runIfWaitingForDebugger"})
            send(m, Json::object(), page->session_id);
        auto built = send("Runtime.evaluate", Json{{"expression", kBuildPage}, {"returnByValue", true}}, page->session_id);
        if (!built.ok() || built.value()["result"]["value"] != 5003) error = "the page was not built";
    }
    ~Shared() {
        auto profile = browser->profile_dir;
        page.reset();
        run(close_browser(std::move(browser)));
        for (int i = 0; i < 100 && std::filesystem::exists(profile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        guard.reset();
        ctx.stop();
        for (auto& t : threads) t.join();
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

void locate(benchmark::State& state, const Selector& selector) {
    auto& s = shared();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto r = s.run(locate_element(*s.page, selector));
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!r.ok() || !r.value() || !r.value()->visible) {
            state.SkipWithError("the element was not found");
            return;
        }
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    bench::report_percentiles(state, std::move(ms));
}

void BM_LocateCss(benchmark::State& state) { locate(state, Selector{sel::Css{"#row-1249 button"}}); }
void BM_LocateText(benchmark::State& state) { locate(state, Selector{sel::Text{"Item 1249"}}); }
void BM_LocateRole(benchmark::State& state) { locate(state, Selector{sel::Role{"button", "Action 1249"}}); }

BENCHMARK(BM_LocateCss)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_LocateText)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_LocateRole)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
