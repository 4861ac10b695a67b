// Finding one button by role and name on a large page (a table of 100,000
// rows below it, some 300,000 elements) in a real headless browser, against
// finding it by css on the same page, and against the browser's own role
// query of the whole document that a role search once waited for. Each
// reports the p50 and p99 of one location in milliseconds.

#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "local_page.hpp"

#include "core/json_member.hpp"
#include "runner/surfaces/page/frames/frames.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using json::Json;

const char* const kLargePage = R"(
  const rows = ['<h1>Rows</h1><button>Go</button><table>'];
  for (let i = 0; i < 100000; i++) rows.push(`<tr><td>row ${i}</td><td>${i * 7}</td></tr>`);
  document.body.innerHTML = rows.join('') + '</table>';
  document.getElementsByTagName('*').length;
)";

struct LargePage : bench::BlankPage {
    LargePage() {
        if (!error.empty()) return;
        auto built =
            send(runner::Cdp::runtime_evaluate, Json{{"expression", kLargePage}, {"returnByValue", true}}, page->session_id);
        if (!built.ok() || built.value()["result"]["value"].get<int64_t>() < 300000) error = "the page was not built";
        // The first question of the page's accessibility builds its tree
        // once; the figures are of the questions after it, on a browser that
        // has settled.
        auto doc = send(runner::Cdp::dom_get_document, Json{{"depth", 0}}, page->session_id);
        if (doc.ok())
            send(runner::Cdp::accessibility_get_partial_ax_tree,
                 Json{{"backendNodeId", json::value_at(doc.value(), "/root/backendNodeId")}, {"fetchRelatives", false}},
                 page->session_id);
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
};

LargePage& large_page() {
    static LargePage s;
    return s;
}

void locate(benchmark::State& state, const Selector& selector) {
    bench::time_steps(state, large_page(), [&](LargePage& s) -> const char* {
        auto r = s.run(locate_element(*s.page, selector));
        return r.ok() && r.value() && r.value()->visible ? nullptr : "the element was not found";
    });
}

void BM_RoleFind(benchmark::State& state) { locate(state, Selector{sel::Role{"button", "Go"}}); }
void BM_RoleFind_css(benchmark::State& state) { locate(state, Selector{sel::Css{"button"}}); }

// The browser's role query of the whole document alone.
void BM_RoleFind_whole(benchmark::State& state) {
    bench::time_steps(state, large_page(), [](LargePage& s) -> const char* {
        const std::string& session = s.page->session_id;
        auto doc = s.send(runner::Cdp::dom_get_document, Json{{"depth", 0}}, session);
        if (!doc.ok()) return "DOM.getDocument failed";
        auto query = s.send(runner::Cdp::accessibility_query_ax_tree,
                            Json{{"backendNodeId", json::value_at(doc.value(), "/root/backendNodeId")}, {"role", "button"}},
                            session);
        if (!query.ok() || query.value()["nodes"].empty()) return "Accessibility.queryAXTree failed";
        return nullptr;
    });
}

BENCHMARK(BM_RoleFind)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_RoleFind_css)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_RoleFind_whole)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
