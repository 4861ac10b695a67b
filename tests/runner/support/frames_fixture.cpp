/*
 * Serves a main page and a cross-site page from two servers and opens a browser page whose
 * out-of-process frames attach as child sessions. SetUp gives the event stream away to the pump,
 * so from then on tests learn of frames by polling the page's state with wait_until. A child
 * session can be prepared only once it has appeared, an order that open_with_frames keeps.
 */
#include "runner/support/frames_fixture.hpp"

namespace mendrel::test {

void FramesPage::SetUp() {
    PageBrowser::SetUp();
    server.fallback([this](const HttpRequest& r) { return html(main_page(r.path())); });
    other.fallback([this](const HttpRequest& r) { return html(other_page(r.path())); });
    page = open_page();
    ASSERT_TRUE(page);
    for (runner::CdpMethod m : {runner::Cdp::page_enable, runner::Cdp::dom_enable, runner::Cdp::accessibility_enable})
        ASSERT_TRUE(send(m, json::Json::object(), page->session_id).ok()) << m.name();
    // Set before any navigation, so that frames in a target of their own attach as they appear.
    // With flatten their sessions share this connection, and since they are not held at start
    // nothing has to resume them.
    ASSERT_TRUE(send(runner::Cdp::target_set_auto_attach,
                     {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}},
                     page->session_id)
                    .ok());
    ASSERT_TRUE(send(runner::Cdp::runtime_run_if_waiting_for_debugger, json::Json::object(), page->session_id).ok());
    page->state->target.set(page->target_id, page->session_id);
    runner::EventPump pump;
    pump.context_id = context_id;
    pump.first_page = page->state;
    pump.current = page->state;
    pump.run_control = page->run_control;
    pump.sessions[page->session_id] = page->state;
    // The pump runs on its own strand of the runtime's context, so its steps do not overlap, and
    // it takes over the events; the reset below drops the emptied holder.
    boost::asio::co_spawn(boost::asio::make_strand(rt.ctx()), runner::run_event_pump(std::move(pump), std::move(*events)),
                          boost::asio::detached);
    events.reset();
}

void FramesPage::TearDown() {
    // The pages come from this object's overrides, gone before its members.
    server.stop();
    other.stop();
    page.reset();
    PageBrowser::TearDown();
}

std::string FramesPage::main_url(const std::string& path) {
    return server.url(path);
}

std::string FramesPage::other_url(const std::string& path) {
    // The host name is what makes this another site, since a different port alone would still be
    // the same site.
    return "http://localhost:" + std::to_string(other.port()) + path;
}

void FramesPage::navigate(const std::string& url, const std::string& ready) {
    ASSERT_TRUE(send(runner::Cdp::page_navigate, {{"url", url}}, page->session_id).ok());
    wait_until([&] { return eval(*page, ready) == json::Json(true); }, ready);
}

void FramesPage::wait_until(const std::function<bool()>& done, const std::string& what) {
    // 1600 tries with 25 ms between them give forty seconds of sleeping.
    for (int i = 0; i < 1600; ++i) {
        if (done()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "never: " << what;
}

void FramesPage::enable_child_sessions() {
    std::vector<std::string> sessions;
    // The ids are copied out first, so that no browser command is sent from inside the callback.
    page->state->with_frames([&](runner::FrameState& frames) {
        for (const auto& [s, t] : frames.child_sessions) sessions.push_back(s);
    });
    for (const auto& s : sessions)
        for (runner::CdpMethod m : {runner::Cdp::dom_enable, runner::Cdp::accessibility_enable})
            send(m, json::Json::object(), s);
}

size_t FramesPage::child_session_count() { return page->state->frames().child_sessions.size(); }

void FramesPage::open_with_frames(const std::function<bool(const runner::FrameSnapshot&)>& frames_ready,
                                  const std::string& what) {
    // The main page must hold exactly two iframes. One child session is then expected, because the
    // same-origin frame stays in the page's own target.
    navigate(main_url("/"), "document.readyState === 'complete' && [...document.querySelectorAll('iframe')].length === 2");
    wait_until([&] { return child_session_count() == 1; }, "the cross-site frame's own target");
    enable_child_sessions();
    wait_until([&] { return frames_ready(*rt.run(runner::resolve_frame(*page, true))); }, what);
}

std::string FramesPage::element_name(const runner::ElementHandle& h) {
    // An empty id or class is skipped: a paragraph with class "a" gives "a", and one with neither
    // gives "P".
    auto r = rt.run(runner::call_function_on(*page, h.session_id, h.object_id,
                                             "function () { return this.id || this.className || this.tagName; }",
                                             {}));
    if (!r.ok()) return "<error>";
    return r.value().is_string() ? r.value().get<std::string>() : "<none>";
}

}  // namespace mendrel::test
