/*
 * Runs a Chromium process for the length of one test and talks CDP to it with blocking calls.
 * SetUp launches the process, open_page makes a browser context whose events feed `events`, and
 * next_event reads from there. `events` is empty until open_page has run, so next_event must come
 * after it.
 */
#include "runner/support/page_fixture.hpp"

namespace mendrel::test {

void PageBrowser::SetUp() {
    runner::BrowserLaunchOptions o;
    o.chromium = chromium_path();
    o.no_sandbox = true;
    o.chromium_args = {"--disable-gpu", "--log-level=3"};
    o.temp_dir = temp_.path;
    browser = rt.run(runner::launch_browser(o));
    conn = browser->connection;
}

void PageBrowser::TearDown() {
    // `browser` is still null when the launch threw; there is nothing to close then.
    if (browser) rt.run(runner::close_browser(std::move(browser)));
}

runner::CdpResult PageBrowser::send(runner::CdpMethod method, json::Json params,
                       std::optional<std::string> session) {
    return rt.run(conn->send(method, std::move(params), std::move(session)));
}

std::shared_ptr<runner::Page> PageBrowser::open_page(bool capture) {
    // Straight to the test servers on 127.0.0.1, past the launch's refusing proxy.
    auto ctx = send(runner::Cdp::target_create_browser_context, {{"proxyServer", "direct://"}, {"proxyBypassList", "<-loopback>"}});
    EXPECT_TRUE(ctx.ok());
    context_id = ctx.value()["browserContextId"];
    auto channel = runner::event_channel();
    sender = channel.first;
    // Registered before the target is created, so that the attach event awaited below finds a
    // receiver.
    conn->register_context(context_id, channel.first);
    events.emplace(std::move(channel.second));
    auto target = send(runner::Cdp::target_create_target, {{"url", "about:blank"}, {"browserContextId", context_id}});
    EXPECT_TRUE(target.ok()) << target.error().display();
    auto ev = next_event(runner::Cdp::target_attached_to_target);
    if (!ev) return nullptr;
    auto page = std::make_shared<runner::Page>();
    page->session_id = ev->params["sessionId"];
    page->target_id = ev->params["targetInfo"]["targetId"];
    page->context_id = context_id;
    page->connection = conn;
    page->state = std::make_shared<runner::PageState>();
    page->state->number = 1;
    if (capture) page->state->capture = std::make_shared<runner::RunCaptureStore>();
    page->run_control = runner::RunControl::make(std::chrono::seconds(60));
    return page;
}

std::optional<runner::CdpEvent> PageBrowser::next_event(runner::CdpMethod method) {
    // One deadline covers the whole wait: events with another method are dropped for good and
    // don't extend the 20 s.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (auto ev = events->receive_until(end))
        if (ev->method == method) return ev;
    ADD_FAILURE() << "no " << method.name();
    return std::nullopt;
}

json::Json PageBrowser::eval(const runner::Page& page, const std::string& expression) {
    auto r = send(runner::Cdp::runtime_evaluate, {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                  page.session_id);
    EXPECT_TRUE(r.ok()) << r.error().display();
    // An expression that yields undefined has no `value` in the reply and comes back as null. So
    // does a failed call, which also marks the test as failed.
    return r.ok() ? r.value()["result"].value("value", json::Json()) : json::Json();
}

}  // namespace mendrel::test
