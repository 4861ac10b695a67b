// The accessibility snapshot of a page of 5,000 nodes with two iframes in a
// real headless browser: the surface's whole snapshot (frame tree, the
// trees of the page and its frames, the rendering) against the same
// Accessibility.getFullAXTree calls alone. Every step's evidence takes one.

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <benchmark/benchmark.h>

#include "local_page.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runner/engines/browser/browser.hpp"
#include "runner/engines/cdp/batch.hpp"
#include "runner/surfaces/common/surface.hpp"
#include "runner/surfaces/page/frames/frames.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using json::Json;

// 1,249 rows of a div, a span, a button and a link, and two iframes with a
// form each: 5,001 elements with html, head and body.
const char* const kBuildPage = R"(
  const rows = [];
  for (let i = 0; i < 1249; i++)
    rows.push(`<div class="row" id="row-${i}"><span>Item ${i}</span><button>Action ${i}</button><a href="#r${i}">link</a></div>`);
  const form = '<form><label>Name <input name=n></label><button>Send</button></form>';
  rows.push(`<iframe title="first" srcdoc="${form}"></iframe><iframe title="second" srcdoc="${form}"></iframe>`);
  document.body.innerHTML = rows.join('');
  document.getElementsByTagName('*').length;
)";

const char* const kFramesLoaded = R"(
  [...document.querySelectorAll('iframe')].every((f) => f.contentDocument &&
      f.contentDocument.readyState === 'complete' && f.contentDocument.querySelector('button'))
)";

struct SurfacePage : bench::BlankPage {
    Json evaluate(const char* expression) {
        auto r = send(runner::Cdp::runtime_evaluate, Json{{"expression", expression}, {"returnByValue", true}}, page->session_id);
        return r.ok() ? r.value()["result"].value("value", Json()) : Json();
    }

    SurfacePage() {
        if (!error.empty()) return;
        page->run_control = RunControl::make(std::chrono::hours(1));
        if (evaluate(kBuildPage) != 5001) {
            error = "the page was not built";
            return;
        }
        for (int i = 0; i < 400 && evaluate(kFramesLoaded) != true; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        auto frames = run(resolve_frame(*page, true));
        if (frames->frames.size() != 3) error = "the frames did not load";
    }
};

SurfacePage& surface_page() {
    static SurfacePage s;
    return s;
}

void BM_Snapshot(benchmark::State& state) {
    auto& s = surface_page();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    const Surface surface{Surface::Browser{s.page}};
    for (auto _ : state) {
        auto tree = s.run(surface.snapshot());
        if (!tree.ok() || !tree.value().contains("children")) {
            state.SkipWithError("no snapshot");
            return;
        }
        benchmark::DoNotOptimize(tree);
    }
}

// The peer: the page's tree, then both frames' trees at once, as they come.
void BM_Snapshot_axtree(benchmark::State& state) {
    auto& s = surface_page();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    auto frames = s.run(resolve_frame(*s.page, false));
    for (auto _ : state) {
        auto main = s.send(runner::Cdp::accessibility_get_full_ax_tree, Json::object(), s.page->session_id);
        std::vector<CdpCommand> children;
        for (size_t i = 1; i < frames->frames.size(); ++i)
            children.push_back({Cdp::accessibility_get_full_ax_tree, Json{{"frameId", frames->frames[i].id}},
                                frames->frames[i].session_id});
        auto trees = s.run(send_batch(s.page->connection, std::move(children)));
        if (!main.ok() || trees.size() != 2 || !trees[0].ok() || !trees[1].ok()) {
            state.SkipWithError("no tree");
            return;
        }
        benchmark::DoNotOptimize(trees);
    }
}

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Snapshot_axtree)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
