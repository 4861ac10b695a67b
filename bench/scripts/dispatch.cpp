// The script API from a running script: app.find('#b') through the script
// engine's bridge, the step loop and the dispatcher on a local page in a
// run's own context, against the same lookup and description called
// directly; and the p50/p99 of app.click and app.fill with their settle
// pause, against the element action alone (the pair's gap is the pause and
// what the run adds around the action).
//
// A script call's time is the interval between two consecutive calls of
// the script's loop reaching the dispatcher: the answer's way back, the
// script's next call and everything the run does for it, served as a test
// run serves its script.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "run_page.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/operations/run_context/run_secrets.hpp"
#include "runner/support/built_test.hpp"
#include "runner/surfaces/common/element_info.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/surfaces/page/input/action_waits.hpp"
#include "runner/orchestration/run_setup.hpp"
#include "runner/engines/script/host/pool.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using json::Json;

// Each side of a pair makes untimed calls first. The browser compiles and
// optimizes the page's injected scripts over their first hundreds of calls
// (a cold page's find takes half as long again), and a run's script host
// warms its own engine: what is timed is the way an operation takes once
// both are warm.
constexpr int64_t kFindWarmUp = 300;
constexpr int64_t kActionWarmUp = 20;

// The real dispatcher, stamping the arrival of each `op` call first.
struct CallStamps {
    std::string op;
    std::vector<std::chrono::steady_clock::time_point> at;
    int64_t warm_up = 0;  // calls left before the first one timed
};

boost::asio::awaitable<StepResult<Json>> stamped_dispatch(CallStamps* stamps, RunContext& run, const std::string& op,
                                                          const std::vector<Json>& args) {
    if (op == stamps->op && stamps->warm_up > 0) {
        // The run took a warm script host, and the pool starts another
        // beside the first calls: the calls are timed once it has.
        if (--stamps->warm_up == 0) host::wait_for_ready_hosts();
    } else if (op == stamps->op) {
        stamps->at.push_back(std::chrono::steady_clock::now());
    }
    co_return co_await dispatch_script_op(run, op, args);
}

// Runs the script, which makes `op` calls in a loop of params.n rounds, as a
// test run does: the engine task on its pool, the run's request loop and
// step loop on the runtime; gives the interval before each call after the
// first of those after the `warm_up` calls.
std::vector<double> script_call_times(const std::string& script, const std::string& op, int64_t n, int64_t warm_up,
                                      std::string& error) {
    auto& page = bench::run_page();
    runner::TestInputs inputs;
    inputs.name = "bench";
    inputs.script = script;
    inputs.script_checked = true;
    inputs.params = {{"n", Json(warm_up + n + 1)}};
    inputs.evidence = documents::EvidenceMode::off;
    inputs.timeout = std::chrono::hours(1);
    inputs.bounds.max_actions = 1u << 30;
    inputs.bounds.max_output = 1 << 16;
    auto stamps = std::make_shared<CallStamps>();
    stamps->op = op;
    stamps->warm_up = warm_up;
    RunSetupServices services;
    services.dispatcher = [stamps](RunContext& run, const std::string& o, const std::vector<Json>& args) {
        return stamped_dispatch(stamps.get(), run, o, args);
    };
    auto test = test::built_test(std::move(inputs));
    RunResult result = RunResult::start(*test, "");
    auto done = page.local.rt.run(run_setup(std::move(result), Clock::now(), page.surface(),
                                            RunControl::make(std::chrono::hours(1)), test,
                                            std::make_shared<RunOptions>(), runner::test_secrets(*test), false,
                                            std::move(services)));
    if (done.result != RunOutcome::Passed) error = done.message.value_or("the run failed");
    std::vector<double> ms;
    for (size_t i = 1; i < stamps->at.size(); ++i)
        ms.push_back(std::chrono::duration<double, std::milli>(stamps->at[i] - stamps->at[i - 1]).count());
    return ms;
}

void report_script_calls(benchmark::State& state, const std::string& script, const std::string& op,
                         int64_t warm_up) {
    std::string error;
    auto ms = script_call_times(script, op, static_cast<int64_t>(state.max_iterations), warm_up, error);
    if (!error.empty() || ms.size() < static_cast<size_t>(state.max_iterations)) {
        state.SkipWithError(error.empty() ? "the script ended early" : error.c_str());
        return;
    }
    size_t i = 0;
    for (auto _ : state) state.SetIterationTime(ms[i++] / 1000.0);
    bench::report_percentiles(state, std::move(ms));
}

void BM_AppFind(benchmark::State& state) {
    report_script_calls(state, "for (let i = 0; i < params.n; i++) app.find('#b');", "find", kFindWarmUp);
}

// Times each call of `once` (a runtime task of the page) on the runtime
// and reports the percentiles; a failed call ends the benchmark with its
// message.
template <class Once>
void direct_times(benchmark::State& state, Once once, int64_t warm_up) {
    auto& page = bench::run_page();
    for (int64_t i = 0; i < warm_up; ++i) page.local.rt.run(once());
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
        const Secrets none;
        co_return co_await describe_element(surface, located, selector_to_json(b), none);
    }, kFindWarmUp);
}

void BM_AppClick(benchmark::State& state) {
    report_script_calls(state, "for (let i = 0; i < params.n; i++) app.click('#b');", "click", kActionWarmUp);
}

void BM_AppFill(benchmark::State& state) {
    report_script_calls(state, "for (let i = 0; i < params.n; i++) app.fill('#f', 'text ' + i);", "fill",
                        kActionWarmUp);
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
    }, kActionWarmUp);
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
