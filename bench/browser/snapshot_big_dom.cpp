// The script's snapshot step on a page of 50,000 DOM nodes
// (BM_SnapshotBigDom: the accessibility snapshot as `app.snapshot()` takes
// it, masked and ready for the script), against the browser's own DOM
// capture of the same page, one bare DOMSnapshot.captureSnapshot round trip
// (BM_SnapshotBigDom_capture). Reports the median and 99th percentile.

#include "local_page.hpp"
#include "run_page.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/support/built_test.hpp"
#include "support/big_dom_page.hpp"

using namespace mendrel;
using json::Json;

namespace {

using bench::local_page;
using bench::report_percentiles;

constexpr size_t kRows = 10000;  // five DOM nodes a row

// A run's browser context in the local page's browser, its page on the big
// page.
struct BigDomPage {
    test::HttpServer server{test::big_dom_page(kRows)};
    bench::LocalPage& local = local_page();
    std::shared_ptr<runner::RunControl> control = runner::RunControl::make(std::chrono::hours(1));
    std::unique_ptr<runner::BrowserContext> context;
    std::unique_ptr<runner::RunContext> run;

    BigDomPage() {
        context = bench::open_run_context(local, server.url("/"), control);
        run = std::make_unique<runner::RunContext>(bench::bench_test(), std::make_shared<runner::RunOptions>(), control, Uuid::v7(),
                                                   Clock::now());
        run->surface = runner::Surface{runner::Surface::Browser{context->current_page(), context.get()}};
        run->dispatcher = runner::dispatch_script_op;
    }
    ~BigDomPage() {
        run.reset();
        if (context) local.rt.run(context->close());
    }
};

BigDomPage& big_dom_page() {
    static BigDomPage page;
    return page;
}

boost::asio::awaitable<runner::StepResult<Json>> snapshot_step(runner::RunContext& run) {
    co_return co_await run.dispatcher(run, "snapshot", {});
}

void BM_SnapshotBigDom(benchmark::State& state) {
    auto& p = big_dom_page();
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto tree = p.local.rt.run(snapshot_step(*p.run));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!tree.ok() || !tree.value().contains("children")) {
            state.SkipWithError("the snapshot failed");
            return;
        }
    }
    report_percentiles(state, ms);
}

void BM_SnapshotBigDom_capture(benchmark::State& state) {
    auto& p = big_dom_page();
    auto page = p.context->current_page();
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto captured = p.local.rt.run(page->connection->send(runner::Cdp::dom_snapshot_capture_snapshot,
                                                              Json{{"computedStyles", Json::array()}},
                                                              page->session_id));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!captured.ok()) {
            state.SkipWithError("the capture failed");
            return;
        }
    }
    report_percentiles(state, ms);
}

}  // namespace

BENCHMARK(BM_SnapshotBigDom)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SnapshotBigDom_capture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
