// The script API from a running script: app.find('#b') through the script
// engine's bridge, the step loop and the dispatcher on a local page in a
// run's own context, against the same lookup and description called
// directly; and the p50/p99 of app.click and app.fill with their settle
// pause, against the element action alone (the pair's gap is the pause and
// what the run adds around the action).
//
// A script call's time is the interval between the arrivals of two
// consecutive requests of the script's loop: the answer's way back, the
// script's next call and everything the runner does for it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "run_page.hpp"
#include "runner/dispatch/dispatch.hpp"
#include "runner/surface/element_info.hpp"
#include "runner/page/frames/frames.hpp"
#include "runner/page/input/action_waits.hpp"
#include "runner/entry/step_loop.hpp"
#include "runner/script/engine.hpp"
#include "runner/script/host/host_main.hpp"
#include "runner/script/host/link.hpp"
#include "runner/script/host/pool.hpp"
#include "runner/script/script_harness.hpp"
#include "runner/selector/selector_text.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using json::Json;

// Runs the script, which makes `op` calls in a loop of params.n rounds, and
// gives the interval before each call after the first.
std::vector<double> script_call_times(const std::string& script, const std::string& op, int64_t n, std::string& error) {
    auto& page = bench::run_page();
    auto run = page.make_run();
    std::vector<double> ms;
    std::optional<std::chrono::steady_clock::time_point> previous;
    mendrel::runner::testing::RunOptions options;
    options.control = run->control;
    options.params = json::write(Json{{"n", n + 1}});
    auto outcome = mendrel::runner::testing::run_script(
        script,
        [&](const ScriptRequest& r) -> std::optional<ScriptReply> {
            const auto now = std::chrono::steady_clock::now();
            if (r.op == op) {
                if (previous) ms.push_back(std::chrono::duration<double, std::milli>(now - *previous).count());
                previous = now;
            }
            auto a = page.local.rt.run(run_steps(*run, r.op, r.args, r.line));
            return a.is_error ? ScriptReply::err(a.error) : ScriptReply::ok(a.value);
        },
        options);
    if (outcome.result) error = outcome.result->message;
    return ms;
}

void report_script_calls(benchmark::State& state, const std::string& script, const std::string& op) {
    std::string error;
    auto ms = script_call_times(script, op, static_cast<int64_t>(state.max_iterations), error);
    if (!error.empty() || ms.size() < static_cast<size_t>(state.max_iterations)) {
        state.SkipWithError(error.empty() ? "the script ended early" : error.c_str());
        return;
    }
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(ms[i++] / 1000.0);
    bench::report_percentiles(state, std::move(ms));
}

void BM_AppFind(benchmark::State& state) {
    report_script_calls(state, "for (let i = 0; i < params.n; i++) app.find('#b');", "find");
}

// Times each call of `once` (a runtime task of the page) on the runtime
// and reports the percentiles; a failed call ends the benchmark with its
// message.
template <class Once>
void direct_times(benchmark::State& state, Once once) {
    auto& page = bench::run_page();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto done = page.local.rt.run(once());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!done.ok()) {
            state.SkipWithError(done.error().message.c_str());
            return;
        }
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    bench::report_percentiles(state, std::move(ms));
}

void BM_AppFind_direct(benchmark::State& state) {
    const auto surface = bench::run_page().surface();
    const Selector b{sel::Css{"#b"}};
    direct_times(state, [&]() -> boost::asio::awaitable<StepResult<Json>> {
        auto found = co_await locate_element(*surface.browser()->page, b);
        if (!found.ok() || !found.value()) co_return StepError::error("not found");
        Located located{Located::Page{*found.value()}};
        co_return co_await describe_element(surface, located, selector_to_json(b));
    });
}

void BM_AppClick(benchmark::State& state) {
    report_script_calls(state, "for (let i = 0; i < params.n; i++) app.click('#b');", "click");
}

void BM_AppFill(benchmark::State& state) {
    report_script_calls(state, "for (let i = 0; i < params.n; i++) app.fill('#f', 'text ' + i);", "fill");
}

// The element action alone on the same page and run: the click's or the
// fill's readiness waits and input, without the step loop, the script's way
// there and back, or the settle pause after it.
void element_action_times(benchmark::State& state, const char* css, const std::function<ElementAction(int)>& action) {
    auto page = bench::run_page().page();
    const Selector target{sel::Css{css}};
    int i = 0;
    direct_times(state, [&] {
        return fill_or_select(Clock::now() + std::chrono::seconds(10), page, target, action(i++));
    });
}

void BM_AppClick_direct(benchmark::State& state) {
    element_action_times(state, "#b", [](int) -> ElementAction { return act::Click{}; });
}

void BM_AppFill_direct(benchmark::State& state) {
    element_action_times(state, "#f", [](int i) -> ElementAction { return act::Fill{"text " + std::to_string(i)}; });
}

BENCHMARK(BM_AppFind)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_AppFind_direct)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_AppClick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_AppFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_AppClick_direct)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_AppFill_direct)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

}  // namespace
