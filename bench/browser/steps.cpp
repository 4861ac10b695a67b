// The evidence of one step as a run with full evidence takes it: the PNG
// screenshot and the snapshot document of an 800x600 local page
// (BM_StepEvidence), against the bare DevTools calls underneath, one
// Page.captureScreenshot and one Accessibility.getFullAXTree
// (BM_StepEvidence_floor). Reports the median and 99th percentile.

#include "local_page.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/json.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/operations/run_context/step_evidence.hpp"
#include "runner/support/built_test.hpp"

using namespace mendrel;
using json::Json;

namespace {

using bench::local_page;
using bench::report_percentiles;


// Only finish_step is inside the timed span. The run is built once and reused by every iteration,
// so what a step adds to it has to be taken out again before the next one.
void BM_StepEvidence(benchmark::State& state) {
    auto& s = local_page();
    runner::TestInputs inputs;
    // The test's own evidence mode is off, so the two items checked for below rest on
    // full_evidence in the options.
    inputs.evidence = documents::EvidenceMode::off;
    auto options = std::make_shared<runner::RunOptions>();
    options->full_evidence = true;
    auto test = test::built_test(std::move(inputs));
    runner::RunContext run(test, options, runner::RunControl::make(std::chrono::hours(1)), Uuid::v7(), Clock::now());
    run.surface = s.surface;
    std::vector<double> ms;
    for (auto _ : state) {
        // Opens the step that finish_step closes, before the clock starts, so its cost is not in
        // the figure.
        runner::begin_step(run, "step");
        auto start = std::chrono::steady_clock::now();
        s.rt.run(runner::finish_step(run, runner::StepOutcome::Passed, std::nullopt, std::nullopt));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Checked after the clock is read. A failure returns before the percentiles are reported,
        // so no figures come from a partial sample.
        if (run.evidence.size() != 2) {
            state.SkipWithError("the step did not get its two evidence items");
            return;
        }
        // Without this, items would pile up in the run: a second step would leave four, and the
        // check for exactly two would fail.
        run.evidence.clear();
        run.steps.clear();
        run.part_names.clear();
    }
    report_percentiles(state, ms);
}

void BM_StepEvidence_floor(benchmark::State& state) {
    auto& s = local_page();
    const auto& page = s.surface.browser()->page;
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The two calls go one after the other, the tree being asked for only once the screenshot
        // is answered, so each sample is the sum of both round trips.
        auto shot = s.rt.run(page->connection->send(runner::Cdp::page_capture_screenshot, Json{{"format", "png"}},
                                                    page->session_id));
        auto tree = s.rt.run(page->connection->send(runner::Cdp::accessibility_get_full_ax_tree, Json::object(),
                                                    page->session_id));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!shot.ok() || !tree.ok()) {
            state.SkipWithError("a DevTools call failed");
            return;
        }
    }
    report_percentiles(state, ms);
}

}  // namespace

// The fixed count gives 100 samples, so the 99th percentile rests on the slowest one or two.
BENCHMARK(BM_StepEvidence)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_StepEvidence_floor)->Unit(benchmark::kMillisecond)->Iterations(100);
