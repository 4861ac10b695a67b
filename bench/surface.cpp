// The accessibility snapshot of a page of 5,000 nodes with two iframes in a
// real headless browser: the surface's whole snapshot (frame tree, the
// trees of the page and its frames, the rendering) against the same
// Accessibility.getFullAXTree calls alone. Every step's evidence takes one.

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runner/browser/browser.hpp"
#include "runner/cdp/batch.hpp"
#include "runner/page/frames/frames.hpp"
#include "runner/surface/surface.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using json::Json;

// A variable that is set but empty counts as unset.
std::string chromium_path() {
    if (const char* p = std::getenv("MENDREL_CHROMIUM"); p && *p) return p;
    return "/usr/lib/chromium/chromium";
}

// 1,249 rows of a div, a span, a button and a link, and two iframes with a
// form each: 5,001 elements with html, head and body.
const char* const kBuildPage = R"(
  const rows = [];
  for (let i = 0; i < 1249; i++)
    rows.push(`<div class="row" id="row-${i}"><span>Item ${i}</span><button>Action ${i}</button><a href="#r${i}">link</a></div>`);
  const form = '<form><label>Name <input name=n></label><button>Send</button></form>';
  rows.push(`<iframe title="first" srcdoc="${form}"></iframe><iframe title="second" srcdoc="${form}"></iframe>`);
  document.body.innerHTML = rows.join('');
  document.getElementsByTagName('*').length;
)";

// An iframe can hold a complete but empty document before its srcdoc is loaded, so readyState
// alone is not enough; the form's button shows that the real content is there.
const char* const kFramesLoaded = R"(
  [...document.querySelectorAll('iframe')].every((f) => f.contentDocument &&
      f.contentDocument.readyState === 'complete' && f.contentDocument.querySelector('button'))
)";

// The browser and page both benchmarks share, with the threads that drive its connection. Set-up
// failures after the launch are kept in error instead of thrown, so the object is complete and its
// destructor still closes the browser.
struct Shared {
    boost::asio::io_context ctx;
    // Keeps ctx.run() from returning while no coroutine is pending, as between two calls of run.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
    std::vector<std::thread> threads;
    std::unique_ptr<BrowserProcess> browser;
    std::optional<EventReceiver> events;
    std::shared_ptr<Page> page;
    // Empty when the set-up succeeded. Each benchmark checks it before touching page, which can be
    // null otherwise.
    std::string error;

    // Runs the coroutine on the context's threads and blocks the caller until it ends; an
    // exception in it is rethrown here. Call it from outside those threads, since a blocked one
    // could not drive the work it waits for.
    template <class T>
    T run(boost::asio::awaitable<T> aw) {
        return boost::asio::co_spawn(ctx, std::move(aw), boost::asio::use_future).get();
    }
    CdpResult send(std::string method, Json params, std::optional<std::string> session = std::nullopt) {
        return run(browser->connection->send(std::move(method), std::move(params), std::move(session)));
    }
    // A failed call gives a null Json, which equals neither 5001 nor true, so the callers below
    // treat it as a page that is not ready.
    Json evaluate(const char* expression) {
        auto r = send("Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}}, page->session_id);
        return r.ok() ? r.value()["result"].value("value", Json()) : Json();
    }

    Shared() {
        // The threads come first: run would wait forever with nobody running the context.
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
        // Registered before the target is created, because the attach event is read from this
        // channel.
        conn->register_context(context_id, channel.first);
        events.emplace(std::move(channel.second));
        send("Target.createTarget", Json{{"url", "about:blank"}, {"browserContextId", context_id}});
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Events of other kinds are passed over. The session and target ids both come from the
        // attach event; page stays null if none arrives within 20 seconds.
        while (auto ev = events->receive_until(end)) {
            if (ev->method != "Target.attachedToTarget") continue;
            page = std::make_shared<Page>();
            page->session_id = ev->params["sessionId"];
            page->target_id = ev->params["targetInfo"]["targetId"];
            page->context_id = context_id;
            page->connection = conn;
            page->state = std::make_shared<PageState>();
            page->run_control = RunControl::make(std::chrono::hours(1));
            break;
        }
        if (!page) {
            error = "no page";
            return;
        }
        // The release comes last, so the three domains are enabled before a page held at its start
        // goes on.
        for (const char* m : {"Page.enable", "DOM.enable", "Accessibility.enable", "Runtime.runIfWaitingForDebugger"})
            send(m, Json::object(), page->session_id);
        // 1249 rows of 4 elements are 4996, the two iframes make 4998, and html, head and body
        // 5001. The forms inside the iframes belong to their own documents and are not counted.
        if (evaluate(kBuildPage) != 5001) {
            error = "the page was not built";
            return;
        }
        for (int i = 0; i < 400 && evaluate(kFramesLoaded) != true; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        auto frames = run(resolve_frame(*page, true));
        // The page itself and its two iframes.
        if (frames->frames.size() != 3) error = "the frames did not load";
    }
    // The order matters: closing the browser needs the context's threads, so they are stopped only
    // afterwards, and they must be joined before the vector is destroyed, or the program
    // terminates.
    ~Shared() {
        // Copied out now, as browser is moved from below. The loop then waits up to 5 seconds for
        // the folder to disappear.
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

// Built at the first call and kept to program exit, so the repetitions of both benchmarks use one
// page.
Shared& shared() {
    static Shared s;
    return s;
}

void BM_Snapshot(benchmark::State& state) {
    auto& s = shared();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const Surface surface{Surface::Browser{s.page}};
    for (auto _ : state) {
        auto tree = s.run(surface.snapshot());
        // A snapshot without children would be quick and meaningless, so it ends the benchmark as
        // an error.
        if (!tree.ok() || !tree.value().contains("children")) {
            state.SkipWithError("no snapshot");
            return;
        }
        benchmark::DoNotOptimize(tree);
    }
}

// The peer: the page's tree, then both frames' trees at once, as they come.
void BM_Snapshot_axtree(benchmark::State& state) {
    auto& s = shared();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    // Resolved once, outside the loop: finding the frames is part of what BM_Snapshot measures,
    // but not of this figure.
    auto frames = s.run(resolve_frame(*s.page, false));
    for (auto _ : state) {
        auto main = s.send("Accessibility.getFullAXTree", Json::object(), s.page->session_id);
        std::vector<CdpCommand> children;
        // Starts at 1 because entry 0 is the page, whose tree was fetched just above. Each command
        // goes to its own frame's session.
        for (size_t i = 1; i < frames->frames.size(); ++i)
            children.push_back({"Accessibility.getFullAXTree", Json{{"frameId", frames->frames[i].id}},
                                frames->frames[i].session_id});
        auto trees = s.run(send_batch(s.page->connection, std::move(children)));
        // One answer for each of the two iframes; a missing or failed one would make the
        // comparison too favourable.
        if (!main.ok() || trees.size() != 2 || !trees[0].ok() || !trees[1].ok()) {
            state.SkipWithError("no tree");
            return;
        }
        benchmark::DoNotOptimize(trees);
    }
}

// Wall time, since the work happens in the browser and on the context's threads while this one
// waits. Five repetitions are reported as aggregates such as mean and median.
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Snapshot_axtree)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
