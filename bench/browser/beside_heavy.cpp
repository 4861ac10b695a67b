// One run's steps beside another run's image search, both on the agent's
// own runtime and its browser engine of two browsers, each run handed its
// browser as the agent hands it (the heavy run, coming second, gets a
// browser of its own): the probe's app.wait(100) and app.find('#b')
// latencies while a run with a 2000x2000 viewport of noise waits for a
// 300x300 template it never finds (BM_StepBesideHeavyRun), and with the
// probe alone (BM_StepBesideHeavyRun_alone). Reports the p50, p99 and
// slowest of each step in milliseconds, and how many runtime handlers held
// their thread 20 ms or more meanwhile (the watchdog's reports).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/run_engines/browser_engine.hpp"
#include "agent/runtime.hpp"
#include "core/handler_watch.hpp"
#include "core/base64.hpp"
#include "local_page.hpp"
#include "platform/picture.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/orchestration/run_entry.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/navigate.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/support/built_test.hpp"
#include "support/chromium.hpp"
#include "support/noise_page.hpp"

namespace {

namespace asio = boost::asio;
using namespace mendrel;
using json::Json;

// The browser engine and the page server for the whole program, on the
// agent's runtime.
struct Setup {
    test::HttpServer server{test::noise_page(true)};
    agent::Runtime rt;
    std::filesystem::path temp;
    std::unique_ptr<agent::BrowserEngine> engine;

    template <class T>
    T on_runtime(asio::awaitable<T> aw) {
        return asio::co_spawn(asio::make_strand(rt.io()), std::move(aw), asio::use_future).get();
    }

    Setup() {
        char tmpl[] = "/tmp/mendrel-bench-heavy-XXXXXX";
        temp = ::mkdtemp(tmpl);
        agent::BrowserEngineSettings settings;
        settings.launch.chromium = test::chromium_path();
        settings.launch.no_sandbox = true;
        settings.launch.chromium_args = {"--disable-gpu", "--log-level=3"};
        settings.launch.temp_dir = temp;
        settings.most = 2;
        engine = std::make_unique<agent::BrowserEngine>(std::move(settings));
    }
    ~Setup() {
        on_runtime(engine->release());
        runner::end_all_browsers(std::chrono::seconds(2));
        std::error_code ec;
        std::filesystem::remove_all(temp, ec);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// A run of its own: its browser context, on the local page, and its record.
struct BenchRun {
    std::shared_ptr<runner::RunControl> control = runner::RunControl::make(std::chrono::hours(1));
    // The run's hold on the browser the engine handed it.
    std::shared_ptr<runner::BrowserProcess> browser = setup().on_runtime(setup().engine->start());
    std::unique_ptr<runner::BrowserContext> context;
    std::unique_ptr<runner::RunContext> run;

    BenchRun(uint32_t width, uint32_t height, runner::TestFiles files) {
        auto& s = setup();
        runner::ContextOpenOptions o;
        o.settings.start_url = s.server.url("/");
        o.settings.width = width;
        o.settings.height = height;
        o.allow_hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
        o.run_control = control;
        context = s.on_runtime(runner::open_browser_context(runner::ContextBrowser::of(*browser), std::move(o)));
        auto page = context->current_page();
        auto loaded = s.on_runtime(runner::navigate_page(*page, s.server.url("/")));
        if (!loaded.ok()) throw std::runtime_error(loaded.error().message);
        runner::TestInputs in;
        in.name = "bench";
        in.evidence = documents::EvidenceMode::off;
        in.bounds = runner::local_run_bounds();
        in.bounds.max_actions = 1u << 30;
        in.bounds.max_output = 1 << 16;
        in.files = std::move(files);
        auto t = test::built_test(std::move(in));
        run = std::make_unique<runner::RunContext>(t, std::make_shared<runner::RunOptions>(), control, Uuid::v7(),
                                                   Clock::now());
        run->surface = runner::Surface{runner::Surface::Browser{page, context.get()}};
        run->dispatcher = runner::dispatch_script_op;
    }
    ~BenchRun() {
        if (context) setup().on_runtime(context->close());
    }

    asio::awaitable<runner::StepResult<Json>> op(std::string name, std::vector<Json> args) {
        co_return co_await run->dispatcher(*run, name, args);
    }
};

// The heavy run: waits for the template again and again until stopped.
struct HeavyRun {
    BenchRun run{2000, 2000, {{"t.png", {documents::FileContent::Kind::Base64, test::noise_template_base64(300)}}}};
    std::atomic<uint64_t> waits{0};
    std::future<void> done;

    HeavyRun() {
        done = asio::co_spawn(asio::make_strand(setup().rt.io()), loop(), asio::use_future);
        while (waits.load() == 0 && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        }
        // Under way: its first screenshot taken and being searched.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    ~HeavyRun() {
        run.control->fail("stopped");  // ends the search in progress too
        done.get();
    }

    asio::awaitable<void> loop() {
        const Json image = {{"image", "t.png"}, {"threshold", 0.99}};
        const Json options = {{"timeout", 5000}};
        while (!run.control->stop_requested()) {
            waits.fetch_add(1);
            std::vector<Json> args{image, options};
            co_await run.op("waitFor", std::move(args));
        }
    }
};

void probe(benchmark::State& state, bool beside_heavy) {
    auto& s = setup();
    std::unique_ptr<BenchRun> started;
    try {
        started = std::make_unique<BenchRun>(1280, 800, runner::TestFiles{});
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    BenchRun& probe_run = *started;
    clear_held_reports_for_testing();
    std::unique_ptr<HeavyRun> heavy;
    if (beside_heavy) heavy = std::make_unique<HeavyRun>();
    std::vector<double> waits, finds;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto waited = s.on_runtime(probe_run.op("wait", std::vector<Json>{Json(100)}));
        auto mid = std::chrono::steady_clock::now();
        auto found = s.on_runtime(probe_run.op("find", std::vector<Json>{Json("#b")}));
        auto end = std::chrono::steady_clock::now();
        if (!waited.ok() || !found.ok() || found.value().is_null()) {
            const std::string why = !waited.ok()  ? "wait: " + waited.error().message
                                    : !found.ok() ? "find: " + found.error().message
                                                  : std::string("find: nothing found");
            state.SkipWithError(why.c_str());
            return;
        }
        waits.push_back(std::chrono::duration<double, std::milli>(mid - start).count());
        finds.push_back(std::chrono::duration<double, std::milli>(end - mid).count());
    }
    state.counters["wait_max_ms"] = *std::max_element(waits.begin(), waits.end());
    state.counters["find_max_ms"] = *std::max_element(finds.begin(), finds.end());
    bench::report_percentiles(state, waits);
    state.counters["wait_p50_ms"] = state.counters["p50_ms"];
    state.counters["wait_p99_ms"] = state.counters["p99_ms"];
    bench::report_percentiles(state, finds);
    state.counters["find_p50_ms"] = state.counters["p50_ms"];
    state.counters["find_p99_ms"] = state.counters["p99_ms"];
    state.counters.erase("p50_ms");
    state.counters.erase("p99_ms");
    if (heavy) {
        state.counters["heavy_waits"] = static_cast<double>(heavy->waits.load());
        state.counters["own_browsers"] = heavy->run.browser.get() != probe_run.browser.get() ? 1 : 0;
    }
    // Handlers that held a runtime thread 20 ms or more meanwhile.
    state.counters["runtime_held"] = static_cast<double>(held_report_count_for_testing());
}

void BM_StepBesideHeavyRun(benchmark::State& state) { probe(state, true); }
void BM_StepBesideHeavyRun_alone(benchmark::State& state) { probe(state, false); }

}  // namespace

BENCHMARK(BM_StepBesideHeavyRun_alone)->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK(BM_StepBesideHeavyRun)->Unit(benchmark::kMillisecond)->Iterations(300);
