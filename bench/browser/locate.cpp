// Locating one element on a page of 5,000 nodes in a real headless browser:
// by CSS, by text and by accessible role and name. Each reports the p50 and
// p99 of one location in milliseconds. The role search is paired with its
// bare DevTools commands on the same page: the document node, the browser's
// role query below it, then resolving and probing the one named match. The
// css search is paired with one bare evaluation of the same query.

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

#include "core/json_member.hpp"
#include "runner/engines/browser/browser.hpp"
#include "runner/engines/js/embedded.hpp"
#include "runner/surfaces/page/frames/frames.hpp"

namespace {

using namespace mendrel;
using namespace mendrel::runner;
using json::Json;

// 1,250 rows of a div, a span, a button and a link, with html, head and
// body: 5,003 elements.
const char* const kRowsPage = R"(
  const rows = [];
  for (let i = 0; i < 1250; i++)
    rows.push(`<div class="row" id="row-${i}"><span>Item ${i}</span><button>Action ${i}</button><a href="#r${i}">link</a></div>`);
  document.body.innerHTML = rows.join('');
  document.getElementsByTagName('*').length;
)";

struct BuiltPage : bench::BlankPage {
    BuiltPage() {
        if (!error.empty()) return;
        auto built = send(runner::Cdp::runtime_evaluate, Json{{"expression", kRowsPage}, {"returnByValue", true}}, page->session_id);
        if (!built.ok() || built.value()["result"]["value"] != 5003) error = "the page was not built";
        // Chromium goes on starting its helper processes for a second or two
        // after it first answers, and slows every command meanwhile; the
        // figures are of a browser that has settled.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
};

BuiltPage& built_page() {
    static BuiltPage s;
    return s;
}

void locate(benchmark::State& state, const Selector& selector) {
    bench::time_steps(state, built_page(), [&](BuiltPage& s) -> const char* {
        auto r = s.run(locate_element(*s.page, selector));
        return r.ok() && r.value() && r.value()->visible ? nullptr : "the element was not found";
    });
}

// The role search's commands alone, sent one after the other on the page's
// session, without the runner's frame walk and bookkeeping around them.
void BM_LocateRole_bare(benchmark::State& state) {
    bench::time_steps(state, built_page(), [](BuiltPage& s) -> const char* {
        const std::string& session = s.page->session_id;
        auto doc = s.send(runner::Cdp::dom_get_document, Json{{"depth", 0}}, session);
        if (!doc.ok()) return "DOM.getDocument failed";
        auto query = s.send(runner::Cdp::accessibility_query_ax_tree,
                            Json{{"backendNodeId", json::value_at(doc.value(), "/root/backendNodeId")}, {"role", "button"}},
                            session);
        if (!query.ok()) return "Accessibility.queryAXTree failed";
        Json backend;
        for (const auto& node : query.value()["nodes"])
            if (json::text_at(node, "/name/value") == "Action 1249") {
                backend = node["backendDOMNodeId"];
                break;
            }
        auto resolved = s.send(runner::Cdp::dom_resolve_node, Json{{"backendNodeId", backend}}, session);
        const std::string* object_id = resolved.ok() ? json::string_at(resolved.value(), "/object/objectId") : nullptr;
        if (!object_id) return "the element was not found";
        auto probe = s.send(runner::Cdp::runtime_call_function_on,
                            Json{{"objectId", *object_id},
                                 {"functionDeclaration", std::string(embedded::js_file("visibility_probe.js"))},
                                 {"arguments", Json::array()},
                                 {"returnByValue", true},
                                 {"awaitPromise", true}},
                            session);
        if (!probe.ok() || json::value_at(probe.value(), "/result/value") != Json(true)) return "the element was not visible";
        return nullptr;
    });
}

// The floor of a css location: one bare evaluation of the same query on
// the page's session, its answer by value, with no world, element or probe.
void BM_LocateCss_bare(benchmark::State& state) {
    bench::time_steps(state, built_page(), [](BuiltPage& s) -> const char* {
        auto r = s.send(runner::Cdp::runtime_evaluate,
                        Json{{"expression", "document.querySelector('#row-1249 button') !== null"},
                             {"returnByValue", true}},
                        s.page->session_id);
        return r.ok() && json::value_at(r.value(), "/result/value") == Json(true) ? nullptr : "the element was not found";
    });
}

void BM_LocateCss(benchmark::State& state) { locate(state, Selector{sel::Css{"#row-1249 button"}}); }
void BM_LocateText(benchmark::State& state) { locate(state, Selector{sel::Text{"Item 1249"}}); }
void BM_LocateRole(benchmark::State& state) { locate(state, Selector{sel::Role{"button", "Action 1249"}}); }

BENCHMARK(BM_LocateCss)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_LocateCss_bare)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(BM_LocateText)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);
BENCHMARK(BM_LocateRole)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_LocateRole_bare)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
