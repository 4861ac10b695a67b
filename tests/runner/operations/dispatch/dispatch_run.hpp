#pragma once
// A browser run for the dispatcher's tests: a launched Chromium, the run's
// own context (guard proxy admitting 127.0.0.1, page list, page events,
// files) with page 0, and a run context whose dispatcher is the real one.
// Scripts run through the real engine and the step loop; single operations
// can also be handed to the dispatcher directly.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner/operations/dispatch/dispatch.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/context/page_switch.hpp"
#include "runner/surfaces/page/navigate.hpp"
#include "runner/orchestration/step_loop.hpp"
#include "runner/engines/script/engine.hpp"
#include "runner/engines/script/host/pool.hpp"
#include "runner/engines/script/script_harness.hpp"
#include "runner/support/browser_engine.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/real_browser.hpp"
#include "support/http_server.hpp"
#include "support/run_exe.hpp"

namespace mendrel::test {

class DispatchRun : public RealBrowser {
protected:
    using Json = json::Json;

    void TearDown() override {
        run.reset();
        if (context) rt.run(context->close());
        context.reset();
        RealBrowser::TearDown();
    }

    // Opens the run's context and its run record; `adjust` may change the
    // test before the run starts.
    void open_run(const std::function<void(runner::TestInputs&)>& adjust = {},
                  runner::RunOptions options = {}) {
        runner::TestInputs in;
        in.name = "t";
        in.evidence = documents::EvidenceMode::off;
        in.bounds.max_actions = 200;
        in.bounds.cleanup_actions = 20;
        in.bounds.max_output = 1 << 20;
        in.bounds.max_evidence = 16 << 20;
        in.bounds.max_pages = 5;
        if (adjust) adjust(in);
        auto t = built_test(std::move(in));
        test_ = t;
        control = runner::RunControl::make(std::chrono::seconds(60));

        runner::ContextOpenOptions o;
        o.settings.start_url = server.url("/");
        o.allow_hosts = std::make_shared<const std::vector<std::string>>(allow_hosts);
        o.run_control = control;
        o.bounds = {5, 5, 1 << 20, 1 << 20};
        o.capture_start = Clock::now();
        o.secrets = Secrets(t->secrets.known);
        auto browser_side = runner::ContextBrowser::of(*browser);
        context = rt.run(runner::open_browser_context(std::move(browser_side), std::move(o)));
        ASSERT_TRUE(context);

        run = std::make_unique<runner::RunContext>(t, std::make_shared<runner::RunOptions>(std::move(options)),
                                                   control, Uuid::v7(), Clock::now());
        run->surface = runner::Surface{runner::Surface::Browser{context->current_page(), context.get()}};
        run->dispatcher = runner::dispatch_script_op;
    }

    std::shared_ptr<runner::Page> page() const { return run->surface->browser()->page; }

    // Loads a page of the test server into the current page.
    void load(const std::string& path) {
        auto loaded = rt.run(runner::navigate_page(*page(), server.url(path)));
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    }
    void serve(const std::string& path, const std::string& html) { server.route(path, test::html(html)); }

    // The script through the real engine and the step loop.
    runner::testing::ScriptRun script(const std::string& text) {
        runner::testing::RunOptions o;
        o.control = control;
        return runner::testing::run_script(
            text,
            [this](const runner::ScriptRequest& r) -> std::optional<runner::ScriptReply> {
                auto a = rt.run(runner::run_steps(*run, r.op, r.args, r.line));
                return a.is_error ? runner::ScriptReply::err(a.error) : runner::ScriptReply::ok(a.value);
            },
            o);
    }
    // The script's printed output; the script itself must end without error.
    std::string output_of(const std::string& text) {
        auto r = script(text);
        EXPECT_FALSE(r.result) << r.result->message;
        return run->output;
    }

    // One operation straight through the dispatcher: the compact JSON of
    // its answer, or "fail: ", "error: " and the text, or "aborted".
    std::string call(const std::string& op, std::vector<Json> args = {}) {
        auto answer = rt.run(runner::dispatch_script_op(*run, op, args));
        if (answer.ok()) return json::write(answer.value());
        const auto& e = answer.error();
        switch (e.kind) {
            case runner::StepError::Kind::Fail: return "fail: " + e.message;
            case runner::StepError::Kind::Error: return "error: " + e.message;
            case runner::StepError::Kind::Aborted: return "aborted";
        }
        return "?";
    }

    // Evaluates in the page (the current one unless given) as a user
    // gesture would.
    Json eval(const std::string& expression, std::shared_ptr<runner::Page> on = nullptr) {
        if (!on) on = page();
        auto r = send(runner::Cdp::runtime_evaluate,
                      {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}, {"userGesture", true}},
                      on->session_id);
        EXPECT_TRUE(r.ok()) << r.error().display();
        return r.ok() ? r.value()["result"].value("value", Json()) : Json();
    }

    // A press and release of the left button at (5, 5): the page counts as
    // used by a person from then on.
    void tap(const runner::Page& on) {
        for (const char* type : {"mousePressed", "mouseReleased"})
            ASSERT_TRUE(send(runner::Cdp::input_dispatch_mouse_event,
                             {{"type", type}, {"x", 5}, {"y", 5}, {"button", "left"}, {"clickCount", 1}}, on.session_id)
                            .ok());
    }
    size_t page_count() { return context->pages->size(); }
    std::shared_ptr<runner::Page> page_at(size_t i) { return context->pages->page(i); }
    uint64_t current() { return context->pages->current(); }
    // Waits (bounded) until the run lists `n` pages and the last is ready.
    bool wait_pages(size_t n) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < end) {
            if (page_count() >= n && page_at(n - 1)->state->ready()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Makes page `n` the run's current page, as a page switch would.
    void switch_to(uint64_t n) {
        rt.run(runner::select_page(*context, n));
        run->surface->kind = runner::Surface::Browser{context->current_page(), context.get()};
    }

    HttpServer server{html("<html><body>start</body></html>")};
    std::vector<std::string> allow_hosts{"127.0.0.1"};
    std::shared_ptr<runner::RunControl> control;
    std::shared_ptr<const runner::PreparedTest> test_;
    std::unique_ptr<runner::BrowserContext> context;
    std::unique_ptr<runner::RunContext> run;
};

}  // namespace mendrel::test
