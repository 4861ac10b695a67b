// Commands, evaluation and functions on elements against the real browser,
// and the settle pause driven by the test clock.

#include <gtest/gtest.h>

#include "runner/support/page_fixture.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/context/first_page_setup.hpp"
#include "runner/support/unknown_method.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

class PageCommands : public test::PageBrowser {
protected:
    void SetUp() override {
        PageBrowser::SetUp();
        page = open_page();
        ASSERT_TRUE(page);
        auto [tx, rx] = OneShot<TargetCreation>::make();
        ASSERT_EQ(rt.run(init_page_session(page, std::make_shared<BrowserSettings>(), true, std::move(rx))),
                  std::nullopt);
    }
    StepResult<Json> evaluate(const std::string& expr) { return rt.run(page_evaluate(*page, expr)); }
    std::shared_ptr<Page> page;
};

TEST_F(PageCommands, EvaluationReturnsValuesAndNamesExceptions) {
    EXPECT_EQ(evaluate("1 + 1").value(), 2);
    EXPECT_EQ(evaluate("undefined").value(), nullptr);
    EXPECT_EQ(evaluate("Promise.resolve('late')").value(), "late");
    auto thrown = evaluate("(() => { throw new Error('boom\\nsecond line'); })()");
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error(), StepError::error("page script: Error: boom"));
    auto refused = rt.run(page_command(*page, UnknownCdpMethod::named("No.such"), Json::object()));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), StepError::error("browser: No.such: 'No.such' wasn't found"));
    EXPECT_EQ(rt.run(page_url(*page)).value(), "about:blank");
}

TEST_F(PageCommands, FunctionsRunOnElementsAndGoneObjectsStayRetryable) {
    ASSERT_TRUE(evaluate("document.body.innerHTML = '<p id=x>text</p>'").ok());
    auto found = rt.run(page_command(*page, runner::Cdp::runtime_evaluate, Json{{"expression", "document.getElementById('x')"}}));
    ASSERT_TRUE(found.ok());
    std::string object_id = found.value()["result"]["objectId"];
    ElementRef el{page, page->session_id, object_id};
    auto r = rt.run(call_on_element(el, "function(a, b) { return this.textContent + a + b; }", {Json("-"), Json(1)}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), "text-1");
    auto none = rt.run(call_function_on(*page, page->session_id, object_id, "function() { return arguments.length; }", {}));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), 0);
    auto thrown = rt.run(call_on_element(el, "function() { throw new TypeError('no'); }", {}));
    EXPECT_EQ(thrown.error(), StepError::error("page script: TypeError: no"));

    // An object of a context that is gone (the page navigated away).
    ASSERT_TRUE(rt.run(page_command(*page, runner::Cdp::page_navigate, Json{{"url", "data:text/html,<p>next</p>"}})).ok());
    for (int i = 0; i < 100 && evaluate("document.body ? document.body.innerText : ''").value() != "next"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto gone = rt.run(call_function_on(*page, page->session_id, object_id, "function() { return 1; }", {}));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().kind, FrameError::Kind::Cdp) << gone.error().step.message;
    auto step = rt.run(call_on_element(el, "function() { return 1; }", {}));
    ASSERT_FALSE(step.ok());
    EXPECT_TRUE(step.error().message.starts_with("browser: Runtime.callFunctionOn: ")) << step.error().message;
}

TEST(PagePause, WaitsWhileLoadingAndAbortsAtTheDeadline) {
    Clock::use_test_time();
    test::Runtime rt;
    Page page;
    page.state = std::make_shared<PageState>();
    page.run_control = RunControl::make(std::chrono::seconds(1));
    // Not loading: returns even with the deadline gone.
    Clock::advance(std::chrono::seconds(2));
    EXPECT_TRUE(rt.run(page_pause(page)).ok());

    page.run_control = RunControl::make(std::chrono::seconds(1));
    page.state->on_loading_started();
    auto r = test::run_stepping_clock(rt.executor(), page_pause(page), std::chrono::milliseconds(50));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, StepError::Kind::Aborted);

    // A page closed while loading returns normally.
    page.run_control = RunControl::make(std::chrono::seconds(100));
    auto closing = rt.spawn(page_pause(page));
    ASSERT_TRUE(Clock::advance_when_sleeping(1, std::chrono::milliseconds(60)));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));  // pausing while the page loads
    page.state->on_closed();
    Clock::advance(std::chrono::milliseconds(50));
    EXPECT_TRUE(closing.get().ok());
}


TEST(PageHelpers, GoneErrorsStayRetryableOnlyForFrameCalls) {
    auto gone = CdpError::protocol("Runtime.callFunctionOn", "Could not find node with given id");
    EXPECT_EQ(map_cdp_error(gone).kind, FrameError::Kind::Cdp);
    auto other = map_cdp_error(CdpError::protocol("Runtime.callFunctionOn", "weird"));
    ASSERT_EQ(other.kind, FrameError::Kind::Other);
    EXPECT_EQ(other.step.message, "browser: Runtime.callFunctionOn: weird");
    EXPECT_EQ(map_cdp_error(CdpError::closed()).kind, FrameError::Kind::Other);
    EXPECT_EQ(frame_went_away_error(map_cdp_error(gone)),
              StepError::error("browser: Runtime.callFunctionOn: Could not find node with given id"));
    EXPECT_EQ(frame_went_away_error(FrameError::gone()), StepError::error("browser: the frame went away"));
}

TEST(PageScriptError, TakesTheFirstLine) {
    EXPECT_EQ(page_script_error(Json{{"exception", {{"description", "Error: boom\r\n    at x"}}}, {"text", "t"}}),
              "Error: boom");
    EXPECT_EQ(page_script_error(Json{{"text", "Uncaught"}}), "Uncaught");
    EXPECT_EQ(page_script_error(Json::object()), "exception");
}

}  // namespace
}  // namespace mendrel::runner
