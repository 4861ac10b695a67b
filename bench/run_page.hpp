#pragma once
// The local page as a run's operations meet it: a run's own browser context
// (guard proxy, page list, page event pump) opened in the local page's
// browser, its page 0 on the local page, with a button #b and a field #f at
// the top, and a run record whose dispatcher is the real one.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "local_page.hpp"
#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/navigate.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/support/built_test.hpp"

namespace mendrel::bench {

// A test of a benchmark's run: evidence off, and no bound on its actions.
inline std::shared_ptr<const runner::PreparedTest> bench_test() {
    runner::TestInputs in;
    in.name = "bench";
    in.evidence = documents::EvidenceMode::off;
    in.bounds.max_actions = 1u << 30;
    in.bounds.max_output = 1 << 16;
    return test::built_test(std::move(in));
}

// A run's own browser context in the local page's browser, its page 0 on
// `url` (a page of 127.0.0.1, the one host the run may reach).
inline std::unique_ptr<runner::BrowserContext> open_run_context(LocalPage& local, const std::string& url,
                                                                std::shared_ptr<runner::RunControl> control) {
    runner::ContextOpenOptions o;
    o.settings.start_url = url;
    o.allow_hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
    o.run_control = std::move(control);
    auto context = local.rt.run(runner::open_browser_context(runner::ContextBrowser::of(*local.browser), std::move(o)));
    auto loaded = local.rt.run(runner::navigate_page(*context->current_page(), url));
    if (!loaded.ok()) throw std::runtime_error(loaded.error().message);
    return context;
}

struct RunPage {
    LocalPage& local = local_page();
    std::shared_ptr<runner::RunControl> control = runner::RunControl::make(std::chrono::hours(1));
    std::unique_ptr<runner::BrowserContext> context;

    RunPage() {
        context = open_run_context(local, local.server.url("/"), control);
        auto page = context->current_page();
        Json params = Json::object();
        params["expression"] =
            "document.body.insertAdjacentHTML('afterbegin', '<button id=b>Buy</button><input id=f>'); 1";
        params["returnByValue"] = true;
        local.rt.run(page->connection->send(runner::Cdp::runtime_evaluate, std::move(params), page->session_id));
    }
    ~RunPage() {
        if (context) local.rt.run(context->close());
    }

    std::shared_ptr<runner::Page> page() const { return context->current_page(); }
    runner::Surface surface() const { return runner::Surface{runner::Surface::Browser{page(), context.get()}}; }

    // A run on the page, evidence off and without a bound on its actions;
    // `trace` gives it a trace capture as a run with evidence "trace" has.
    std::unique_ptr<runner::RunContext> make_run(bool trace = false) const {
        auto run = std::make_unique<runner::RunContext>(bench_test(), std::make_shared<runner::RunOptions>(), control,
                                                        Uuid::v7(), Clock::now());
        run->surface = surface();
        run->dispatcher = runner::dispatch_script_op;
        if (trace) run->trace = std::make_unique<runner::RunTrace>(uint64_t(64) << 20);
        return run;
    }
};

// One for the whole program, after (and so closed before) the local page.
inline RunPage& run_page() {
    static RunPage page;
    return page;
}

}  // namespace mendrel::bench
