/*
 * Prepares a page session, then handles its events on a second thread while the test thread drives
 * the page through rt. SetUp starts that thread last, and TearDown joins it before the base
 * fixture is taken down.
 */
#include "runner/support/form_page.hpp"

namespace mendrel::test {

void FormPage::SetUp() {
    PageBrowser::SetUp();
    page = open_page();
    ASSERT_TRUE(page);
    auto [tx, rx] = OneShot<runner::TargetCreation>::make();
    ASSERT_EQ(rt.run(runner::init_page_session(page, std::make_shared<runner::BrowserSettings>(), true,
                                               std::move(rx))),
              std::nullopt);
    start_pump();
}

void FormPage::TearDown() {
    stop_pump();
    PageBrowser::TearDown();
}

void FormPage::show(const std::string& body) {
    server.fallback(html(body));
    std::string url = server.url("/form");
    ASSERT_TRUE(rt.run(runner::page_command(*page, runner::Cdp::page_navigate, json::Json{{"url", url}})).ok());
    // Up to 400 tries with 25 ms between them, so ten seconds of sleeping before the test fails.
    for (int i = 0; i < 400; ++i) {
        if (eval(*page, "location.pathname === '/form' && document.readyState === 'complete'") == true) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "the form page did not load";
}

runner::WaitTarget FormPage::css(const std::string& selector) {
    // The selector is written as JSON, so #a is described as { css: "#a" } and quotes inside it
    // are escaped.
    return {runner::Selector{runner::sel::Css{selector}}, "{ css: " + json::write(json::Json(selector)) + " }", {}};
}

runner::StepResult<bool> FormPage::act(const std::string& selector, const runner::ElementAction& action,
                             std::chrono::milliseconds wait) {
    runner::ActionContext ctx{Clock::now() + wait, page, &waits};
    return rt.run(runner::fill_or_select(ctx, css(selector), action));
}

// Fills the pump before its thread starts, since the thread uses it without a lock.
void FormPage::start_pump() {
    page->state->target.set(page->target_id, page->session_id);
    pump.run_control = page->run_control;
    pump.first_page = page->state;
    pump.current = page->state;
    pump.sessions[page->session_id] = page->state;
    // The page's requests (all to the test's own server) pass the
    // request guard.
    pump.connection = conn;
    pump.allow_hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"127.0.0.1"});
    pump.executor = rt.ctx().get_executor();
    pumping = true;
    pump_thread = std::thread([this] {
        while (pumping) {
            // The 50 ms limit lets the loop notice that pumping was cleared even when no event
            // comes.
            auto ev = events->receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
            if (ev && !ev->method.starts_with("Target.")) pump.handle_for_testing(*ev);
        }
    });
}

void FormPage::stop_pump() {
    pumping = false;
    // When SetUp fails early no thread was started, yet TearDown still runs and gets here.
    if (pump_thread.joinable()) pump_thread.join();
}

}  // namespace mendrel::test
