// Locating one element on a page of 5,000 nodes in a real headless browser:
// by CSS, by text and by accessible role and name. Each reports the p50 and
// p99 of one location in milliseconds.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "local_page.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runner/browser/browser.hpp"
#include "runner/page/frames/frames.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using json::Json;

// 1,250 rows of a div, a span, a button and a link, with html, head and
// body: 5,003 elements.
const char* const kBuildPage = R"(
  const rows = [];
  for (let i = 0; i < 1250; i++)
    rows.push(`<div class="row" id="row-${i}"><span>Item ${i}</span><button>Action ${i}</button><a href="#r${i}">link</a></div>`);
  document.body.innerHTML = rows.join('');
  document.getElementsByTagName('*').length;
)";

struct Shared : bench::BlankPage {
    Shared() {
        if (!error.empty()) return;
        auto built = send("Runtime.evaluate", Json{{"expression", kBuildPage}, {"returnByValue", true}}, page->session_id);
        if (!built.ok() || built.value()["result"]["value"] != 5003) error = "the page was not built";
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

void locate(benchmark::State& state, const Selector& selector) {
    auto& s = shared();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto r = s.run(locate_element(*s.page, selector));
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!r.ok() || !r.value() || !r.value()->visible) {
            state.SkipWithError("the element was not found");
            return;
        }
        state.SetIterationTime(took.count());
        ms.push_back(took.count() * 1000);
    }
    bench::report_percentiles(state, std::move(ms));
}

void BM_LocateCss(benchmark::State& state) { locate(state, Selector{sel::Css{"#row-1249 button"}}); }
void BM_LocateText(benchmark::State& state) { locate(state, Selector{sel::Text{"Item 1249"}}); }
void BM_LocateRole(benchmark::State& state) { locate(state, Selector{sel::Role{"button", "Action 1249"}}); }

BENCHMARK(BM_LocateCss)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_LocateText)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_LocateRole)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
