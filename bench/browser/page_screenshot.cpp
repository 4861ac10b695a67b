// A screenshot of an 800x600 viewport of a local page in the real browser:
// one Page.captureScreenshot round trip and the Base64 decoding, as PNG and
// as JPEG, beside the bare command on the same page. Reports the median and
// 99th percentile per capture.
//
// And the frame a run with a trace takes after an input action
// (BM_TraceFrame: the operation's record, the page check, the JPEG capture
// and its keeping under the trace's budget, on the page of a run's own
// context) against the bare JPEG capture of quality 50 on the same page and
// connection (BM_TraceFrame_bare).

#include "local_page.hpp"
#include "run_page.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/json.hpp"
#include "runner/orchestration/operation_record.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/surfaces/common/screenshot.hpp"

using namespace mendrel;
using json::Json;

namespace {

using bench::local_page;
using bench::report_percentiles;


void capture(benchmark::State& state, std::optional<uint32_t> quality) {
    auto& s = local_page();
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
        bytes = shot.value().size();
    }
    report_percentiles(state, std::move(ms));
    state.counters["bytes"] = double(bytes);
}

void BM_Screenshot(benchmark::State& state) { capture(state, std::nullopt); }
void BM_ScreenshotJpeg(benchmark::State& state) { capture(state, 80); }

// The bare command on the same page and connection, its answer not decoded.
void BM_Screenshot_bare(benchmark::State& state) {
    auto& s = local_page();
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto shot = s.rt.run(s.page->connection->send(runner::Cdp::page_capture_screenshot, Json{{"format", "png"}}, s.page->session_id));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!shot.ok()) {
            state.SkipWithError(shot.error().display().c_str());
            return;
        }
    }
    report_percentiles(state, std::move(ms));
}

void BM_TraceFrame(benchmark::State& state) {
    auto& page = bench::run_page();
    auto run = page.make_run(true);
    runner::begin_step(*run, "step");
    const std::vector<Json> args{Json{{"css", "#b"}}};
    const runner::ScriptReply answer = runner::ScriptReply::ok(nullptr);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto frames = run->trace->frames.size();
        auto start = std::chrono::steady_clock::now();
        page.local.rt.run(runner::record_operation(*run, "click", args, 1, Clock::now(), answer));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (run->trace->frames.size() != frames + 1) {
            state.SkipWithError("the operation got no frame");
            return;
        }
    }
    report_percentiles(state, std::move(ms));
}

void BM_TraceFrame_bare(benchmark::State& state) {
    auto& page = bench::run_page();
    const auto p = page.page();
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto shot = page.local.rt.run(
            p->connection->send(runner::Cdp::page_capture_screenshot, Json{{"format", "jpeg"}, {"quality", 50}}, p->session_id));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!shot.ok()) {
            state.SkipWithError(shot.error().display().c_str());
            return;
        }
    }
    report_percentiles(state, std::move(ms));
}

}  // namespace

BENCHMARK(BM_TraceFrame)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_TraceFrame_bare)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Screenshot)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Screenshot_bare)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ScreenshotJpeg)->Unit(benchmark::kMillisecond)->Iterations(200);
