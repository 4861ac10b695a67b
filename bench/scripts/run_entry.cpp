// One whole run through the run entry (script check, context and page,
// start page, the engine with a one-step script, result, teardown) against
// the same context opening, start-page navigation and close through the
// context and page modules alone. Browser launched once, evidence off.

#include "local_page.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/navigate.hpp"
#include "runner/orchestration/browser_setup.hpp"
#include "runner/engines/proxy/allowed_hosts.hpp"
#include "runner/orchestration/run_entry.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/host/host_main.hpp"
#include "runner/engines/script/host/pool.hpp"
#include "runner/support/built_test.hpp"

using namespace mendrel;
using namespace mendrel::runner;

namespace {

// Both benchmarks build their test here, so the full run and the bare one open the same start page
// under the same bounds. The script is a single step, which keeps the script's own work small
// beside the set-up and teardown being measured.
std::shared_ptr<const PreparedTest> one_step_test(const std::string& url) {
    runner::TestInputs in;
    documents::Browser b;
    b.start_url = url;
    in.target = b;
    in.name = "bench";
    in.script = "app.step('one');";
    in.script_hash = "h";
    in.timeout = std::chrono::minutes(10);
    in.bounds = local_run_bounds();
    in.evidence = documents::EvidenceMode::off;
    return test::built_test(std::move(in));
}

// Takes its arguments by value so that the coroutine's frame owns them: `settings` is a reference
// into `test` and is read again after the first suspension. The target must hold a
// documents::Browser, or std::get throws.
boost::asio::awaitable<bool> bare_run(ContextBrowser browser, std::shared_ptr<const PreparedTest> test) {
    const auto& settings = std::get<documents::Browser>(test->target);
    ContextOpenOptions o;
    o.allow_hosts =
        std::make_shared<const std::vector<std::string>>(normalize_host_list(settings.start_url, settings.allow_hosts));
    o.settings = resolve_browser_settings(settings, test->secrets);
    o.run_control = RunControl::make(test->bounds.timeout);
    o.bounds = ContextBounds{test->bounds.max_pages, test->bounds.max_downloads, test->bounds.max_download_bytes,
                             test->bounds.max_download_total};
    auto context = co_await open_browser_context(browser, std::move(o));
    auto page = context->current_page();
    // The outcome is kept rather than returned at once, so a failed navigation still closes the
    // context, and the close is part of the time measured.
    auto navigated = co_await navigate_page(*page, settings.start_url);
    co_await context->close();
    co_return navigated.ok();
}

void BM_RunEntry(benchmark::State& state) {
    auto& local = bench::local_page();
    auto test = one_step_test(local.server.url("/"));
    auto options = std::make_shared<const RunOptions>();
    std::vector<double> ms;
    for (auto _ : state) {
        // Waits before the clock starts, so a script host still starting up is left out of `ms`.
        // The library's own iteration time does include this wait, as nothing pauses its timer.
        host::wait_for_ready_hosts();
        const auto start = std::chrono::steady_clock::now();
        auto r = local.rt.run(run_test_entry(RunEngine::browser(*local.browser), test, options));
        // Stored before the result is checked, so a failing run's time is in `ms` too and the
        // vector is not empty when the loop breaks.
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (r->result != RunOutcome::Passed) {
            state.SkipWithError(r->message.value_or("the run did not pass").c_str());
            break;
        }
    }
    bench::report_percentiles(state, std::move(ms));
}
BENCHMARK(BM_RunEntry)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_RunEntry_bare(benchmark::State& state) {
    auto& local = bench::local_page();
    auto test = one_step_test(local.server.url("/"));
    std::vector<double> ms;
    for (auto _ : state) {
        // The bare run starts no script, but waiting here as well keeps hosts that are still
        // starting from competing with the timed part, as in BM_RunEntry.
        host::wait_for_ready_hosts();
        const auto start = std::chrono::steady_clock::now();
        bool ok = local.rt.run(bare_run(ContextBrowser::of(*local.browser), test));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!ok) {
            state.SkipWithError("the start page did not open");
            break;
        }
    }
    bench::report_percentiles(state, std::move(ms));
}
BENCHMARK(BM_RunEntry_bare)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
