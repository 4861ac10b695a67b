// The script API from a running script: app.find('#b') through the script
// engine's bridge, the step loop and the dispatcher on a local page, against
// the same lookup and description called directly; and the p50/p99 of
// app.click and app.fill with their settle pause.
//
// A script call's time is the interval between the arrivals of two
// consecutive requests of the script's loop: the answer's way back, the
// script's next call and everything the runner does for it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "local_page.hpp"
#include "runner/dispatch/dispatch.hpp"
#include "runner/surface/element_info.hpp"
#include "runner/page/frames/frames.hpp"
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

bench::LocalPage& page_with_controls() {
    static bench::LocalPage& page = [] () -> bench::LocalPage& {
        auto& p = bench::local_page();
        Json params = Json::object();
        params["expression"] =
            "document.body.insertAdjacentHTML('afterbegin', '<button id=b>Buy</button><input id=f>'); 1";
        params["returnByValue"] = true;
        p.rt.run(p.page->connection->send(std::string("Runtime.evaluate"), std::move(params), p.page->session_id));
        return p;
    }();
    return page;
}

std::unique_ptr<RunContext> make_run(bench::LocalPage& page) {
    auto t = std::make_shared<PreparedTest>();
    t->name = "bench";
    t->evidence = spec::EvidenceMode::off;
    t->bounds.max_actions = 1u << 30;
    t->bounds.max_output = 1 << 16;
    auto ctx = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), page.page->run_control, Uuid::v7(),
                                            Clock::now());
    ctx->surface = page.surface;
    ctx->dispatcher = dispatch_script_op;
    return ctx;
}

// Runs the script, which makes `op` calls in a loop of params.n rounds, and
// gives the interval before each call after the first.
std::vector<double> script_call_times(const std::string& script, const std::string& op, int64_t n, std::string& error) {
    auto& page = page_with_controls();
    auto run = make_run(page);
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
            auto a = page.rt.run(run_steps(*run, r.op, r.args, r.line));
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

void BM_AppFind_direct(benchmark::State& state) {
    auto& page = page_with_controls();
    const Selector b{sel::Css{"#b"}};
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto described = page.rt.run([&]() -> boost::asio::awaitable<StepResult<Json>> {
            auto found = co_await locate_element(*page.page, b);
            if (!found.ok() || !found.value()) co_return StepError::error("not found");
            Located located{Located::Page{*found.value()}};
            co_return co_await describe_element(page.surface, located, selector_to_json(b));
        }());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!described.ok()) {
            state.SkipWithError(described.error().message.c_str());
            return;
        }
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    bench::report_percentiles(state, std::move(ms));
}

void BM_AppClick(benchmark::State& state) {
    report_script_calls(state, "for (let i = 0; i < params.n; i++) app.click('#b');", "click");
}

void BM_AppFill(benchmark::State& state) {
    report_script_calls(state, "for (let i = 0; i < params.n; i++) app.fill('#f', 'text ' + i);", "fill");
}

BENCHMARK(BM_AppFind)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_AppFind_direct)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_AppClick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_AppFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);

}  // namespace
