/*
 * Launches Chromium for each test, sends DevTools commands over its connection by blocking on the
 * runtime, and closes it at the end. attach_page makes a browser context, listens for its events
 * and returns the session of the page created in it.
 */
#include "runner/support/real_browser.hpp"

namespace mendrel::test {

runner::BrowserLaunchOptions options_in(const std::filesystem::path& temp) {
    runner::BrowserLaunchOptions o;
    o.chromium = chromium_path();
    o.no_sandbox = true;
    o.chromium_args = {"--disable-gpu", "--log-level=3"};
    o.temp_dir = temp;
    return o;
}

void RealBrowser::SetUp() {
    browser = rt.run(runner::launch_browser(options_in(temp.path)));
    conn = browser->connection;
}

void RealBrowser::TearDown() {
    // GoogleTest runs TearDown even after SetUp failed, when there may be no browser to close.
    if (browser) rt.run(runner::close_browser(std::move(browser)));
}

runner::CdpResult RealBrowser::send(runner::CdpMethod method, json::Json params, std::optional<std::string> session) {
    return rt.run(conn->send(method, std::move(params), std::move(session)));
}

std::string RealBrowser::attach_page() {
    auto ctx = send(runner::Cdp::target_create_browser_context);
    EXPECT_TRUE(ctx.ok());
    std::string context_id = ctx.value()["browserContextId"];
    auto channel = runner::event_channel();
    // Registered before the target exists, so that its attach event finds a receiver. Another call
    // replaces `events` and drops the earlier context's receiver.
    conn->register_context(context_id, channel.first);
    events.emplace(std::move(channel.second));
    auto target = send(runner::Cdp::target_create_target, {{"url", "about:blank"}, {"browserContextId", context_id}});
    EXPECT_TRUE(target.ok()) << target.error().display();
    // The deadline is fixed once, so unrelated events, which are discarded, don't extend the 20 s.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (auto ev = events->receive_until(end)) {
        if (ev->method != "Target.attachedToTarget") continue;
        std::string session = ev->params["sessionId"];
        EXPECT_TRUE(send(runner::Cdp::runtime_run_if_waiting_for_debugger, json::Json::object(), session).ok());
        return session;
    }
    ADD_FAILURE() << "no attached page";
    return "";
}

}  // namespace mendrel::test
