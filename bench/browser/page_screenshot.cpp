// A screenshot of an 800x600 viewport of a local page in the real browser:
// one Page.captureScreenshot round trip and the Base64 decoding, as PNG and
// as JPEG, beside the bare command on the same page. Reports the median and
// 99th percentile per capture.

#include "local_page.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "core/json.hpp"
#include "runner/surface/screenshot.hpp"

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
        auto shot = s.rt.run(s.page->connection->send("Page.captureScreenshot", Json{{"format", "png"}}, s.page->session_id));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!shot.ok()) {
            state.SkipWithError(shot.error().display().c_str());
            return;
        }
    }
    report_percentiles(state, std::move(ms));
}

}  // namespace

BENCHMARK(BM_Screenshot)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_Screenshot_bare)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ScreenshotJpeg)->Unit(benchmark::kMillisecond)->Iterations(200);
