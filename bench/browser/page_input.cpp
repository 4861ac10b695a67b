// Latency of element actions on a real headless browser against a page
// served on 127.0.0.1: a click on a ready button (actionability wait,
// pointer check, press and release), the typing of a text field
// (actionability wait with the checks of fill, then one key per character)
// and the filling of it (readiness, preparation, one insertion, the change
// and the check that the field kept the text). Each reports its p50 and p99
// in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "local_page.hpp"
#include "support/chromium.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runner/engines/browser/browser.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/surfaces/page/input/action_waits.hpp"
#include "runner/surfaces/page/input/actionable.hpp"
#include "runner/surfaces/page/input/fill.hpp"
#include "runner/surfaces/page/input/keys.hpp"
#include "runner/surfaces/page/input/mouse.hpp"
#include "runner/surfaces/page/input/page_input.hpp"
#include "runner/surfaces/page/input/pointer.hpp"
#include "support/http_server.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using json::Json;
namespace asio = boost::asio;

// Both elements sit at fixed places with no body margin, so their centres are known: the button's
// is (10 + 80 / 2, 10 + 30 / 2) = (50, 25), the field's is (110, 72).
const char* const kPage = R"(<html><body style="margin:0">
<button id="go" style="position:absolute;left:10px;top:10px;width:80px;height:30px"
  onclick="window.clicks=(window.clicks||0)+1">Go</button>
<input id="name" style="position:absolute;left:10px;top:60px;width:200px;height:24px">
</body></html>)";

// One browser with one loaded page for the whole program.
struct InputPage {
    // Declared first and so destroyed last: the members below may still refer to it while they are
    // torn down.
    asio::io_context ctx;
    // Keeps ctx.run() from returning while no coroutine is pending, as between two iterations.
    asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
    std::vector<std::thread> threads;
    test::HttpServer server{kPage};
    std::unique_ptr<BrowserProcess> browser;
    std::shared_ptr<Page> page;
    std::optional<EventReceiver> events;

    // Starts the coroutine on the threads of ctx and blocks the caller until it ends; an exception
    // thrown inside it is rethrown here by get().
    template <class T>
    T run(asio::awaitable<T> aw) {
        return asio::co_spawn(ctx, std::move(aw), asio::use_future).get();
    }
    CdpResult send(CdpMethod method, Json params, std::optional<std::string> session = {}) {
        return run(browser->connection->send(method, std::move(params), std::move(session)));
    }
    // Events of other methods that arrive first are dropped, so waits must be made in the order
    // the events come. The 20 seconds cover the whole wait and are not renewed by each event.
    std::optional<CdpEvent> next_event(CdpMethod method) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (auto ev = events->receive_until(end))
            if (ev->method == method) return ev;
        return std::nullopt;
    }

    InputPage() {
        // The threads must run before the first run(), whose get() would otherwise wait forever.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ctx.run(); });
        BrowserLaunchOptions o;
        o.chromium = test::chromium_path();
        o.no_sandbox = true;
        o.chromium_args = {"--disable-gpu", "--log-level=3"};
        browser = run(launch_browser(o));
        auto conn = browser->connection;
        auto ctx_id = send(runner::Cdp::target_create_browser_context, {{"proxyServer", "direct://"}, {"proxyBypassList", "<-loopback>"}})
                          .value()["browserContextId"]
                          .get<std::string>();
        // The context's channel is registered before a target exists in it, so that the attach
        // event awaited below has somewhere to arrive.
        auto channel = event_channel();
        conn->register_context(ctx_id, channel.first);
        events.emplace(std::move(channel.second));
        // The answer is not looked at: a target that was not created shows as the missing attach
        // event.
        send(runner::Cdp::target_create_target, {{"url", "about:blank"}, {"browserContextId", ctx_id}});
        auto attached = next_event(runner::Cdp::target_attached_to_target);
        if (!attached) throw std::runtime_error("no page attached");
        page = std::make_shared<Page>();
        page->session_id = attached->params["sessionId"];
        page->target_id = attached->params["targetInfo"]["targetId"];
        page->context_id = ctx_id;
        page->connection = conn;
        page->state = std::make_shared<PageState>();
        page->state->number = 1;
        page->run_control = RunControl::make(std::chrono::hours(1));
        // The page domain has to be enabled before the navigation, or its load event would not be
        // reported.
        for (CdpMethod m : {Cdp::page_enable, Cdp::runtime_enable, Cdp::dom_enable}) send(m, Json::object(), page->session_id);
        // At 800x600 and scale 1 both elements lie inside the viewport, with no scrolling needed
        // to reach them.
        send(runner::Cdp::emulation_set_device_metrics_override,
             {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}}, page->session_id);
        send(runner::Cdp::runtime_run_if_waiting_for_debugger, Json::object(), page->session_id);
        send(runner::Cdp::page_navigate, {{"url", server.url("/")}}, page->session_id);
        if (!next_event(runner::Cdp::page_load_event_fired)) throw std::runtime_error("the page did not load");
    }
    ~InputPage() {
        // Copied first, since the browser is moved away on the next line.
        auto profile = browser->profile_dir;
        run(close_browser(std::move(browser)));
        // Waits at most 100 * 50 ms = 5 seconds for the profile directory to disappear, then goes
        // on regardless.
        for (int i = 0; i < 100 && std::filesystem::exists(profile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Only after the last run(), which needs the threads. They must be joined before the
        // vector is destroyed, as destroying a joinable std::thread ends the program.
        guard.reset();
        ctx.stop();
        for (auto& t : threads) t.join();
    }
};

// Built at the first call and shared by the benchmarks below, so what one leaves in the page is
// there for the next.
InputPage& input_page() {
    static InputPage s;
    return s;
}

// The second member is the selector in readable form: for #go it is { css: "#go" }.
ActionTarget css_target(const std::string& css) {
    return ActionTarget{Selector{sel::Css{css}}, "{ css: \"" + css + "\" }", std::nullopt};
}

// Times each iteration of `body` (which answers false on failure) and
// reports the 50th and 99th percentiles.
template <class Body, class Reset>
void timed(benchmark::State& state, Body body, Reset reset) {
    std::vector<double> ms;
    for (auto _ : state) {
        // Runs before the clock starts, so its round trip is not in the figures.
        reset();
        auto start = std::chrono::steady_clock::now();
        bool ok = body();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("the action failed");
            break;
        }
        // The library takes seconds and the percentiles take milliseconds: 0.004 is kept as 4.
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    bench::report_percentiles(state, std::move(ms));
}

// Parameters are taken by value so that the coroutine's frame holds its own copies across
// suspensions.
asio::awaitable<bool> click_once(std::shared_ptr<Page> page, ActionTarget target) {
    static constexpr ActionChecks kClick{true, true, false, true, false};
    auto found = co_await check_pointer_target(Clock::now() + std::chrono::seconds(10), *page, target, kClick);
    if (!found.ok()) co_return false;
    PageInput input(page);
    const MousePoint point{found.value().x, found.value().y};
    auto failed = co_await mouse_click(input, point, MouseButton::left, 1);
    // mouse_click answers something that tests true on failure, hence the negation.
    co_return !failed;
}

// Nothing here focuses the field itself; the caller's reset does so before each call.
asio::awaitable<bool> type_once(std::shared_ptr<Page> page, ActionTarget target, std::u32string text) {
    static constexpr ActionChecks kFill{false, true, true, false, false};
    auto found = co_await wait_actionable(Clock::now() + std::chrono::seconds(10), *page, target, kFill);
    if (!found.ok()) co_return false;
    PageInput input(page);
    // One char32_t is one character, so "hello world" makes 11 key dispatches, each awaited before
    // the next.
    for (char32_t c : text) {
        auto key = key_for_char(c);
        if (!key) co_return false;
        if (co_await dispatch_key(input, *key, false)) co_return false;
    }
    co_return true;
}

void BM_ClickReadyButton(benchmark::State& state) {
    auto& s = input_page();
    auto target = css_target("#go");
    timed(state, [&] { return s.run(click_once(s.page, target)); }, [] {});
}
// Manual time makes the library count what timed() sets, not the whole loop body with its reset.
// Of 200 samples about two lie above the 99th percentile.
BENCHMARK(BM_ClickReadyButton)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

void BM_FillTextField(benchmark::State& state) {
    auto& s = input_page();
    auto target = css_target("#name");
    // The field is focused and emptied outside the timed part.
    auto reset = [&] {
        // The braces give f a block scope: a const at the top level would be declared again at the
        // second evaluation and fail. Without the emptying, each iteration would type into the
        // text of the one before.
        s.send(runner::Cdp::runtime_evaluate,
               {{"expression", "{ const f = document.getElementById('name'); f.value = ''; f.focus(); }"}},
               s.page->session_id);
    };
    timed(state, [&] { return s.run(type_once(s.page, target, U"hello world")); }, reset);
}
BENCHMARK(BM_FillTextField)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

asio::awaitable<bool> fill_once(std::shared_ptr<Page> page, ActionTarget target) {
    // Lives in this coroutine's frame because the context holds only a pointer to it; awaiting
    // fill_field here keeps it alive long enough.
    PageActionWaits waits;
    ActionContext ctx{Clock::now() + std::chrono::seconds(10), page, &waits};
    act::Fill fill;
    // The same text as type_once gets, so the two benchmarks can be compared.
    fill.text = "hello world";
    auto r = co_await fill_field(ctx, target, fill);
    co_return r.ok();
}

// The fill routine alone, without the pause a step takes after it.
void BM_Fill(benchmark::State& state) {
    auto& s = input_page();
    auto target = css_target("#name");
    // Only empties the field, so each fill starts from an empty value and not from the text it is
    // about to insert.
    auto reset = [&] {
        s.send(runner::Cdp::runtime_evaluate, {{"expression", "document.getElementById('name').value = ''"}}, s.page->session_id);
    };
    timed(state, [&] { return s.run(fill_once(s.page, target)); }, reset);
}
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace
