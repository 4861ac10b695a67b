/*
 * Opens a page session, loads bodies served by the test into it and turns CSS selectors into
 * element handles. SetUp has to come first, because load waits for an event that the Page domain
 * sends only once it is enabled.
 */
#include "runner/support/action_page.hpp"

namespace mendrel::runner {

void PrintTo(const StepError& e, std::ostream* os) {
    // Indexed by the enum's value, so the order here must stay that of the kinds in StepError.
    static const char* const kinds[] = {"fail", "error", "aborted"};
    *os << kinds[static_cast<int>(e.kind)] << ": " << e.message;
}

}  // namespace mendrel::runner

namespace mendrel::test {

void ActionPage::SetUp() {
    PageBrowser::SetUp();
    page = open_page();
    ASSERT_TRUE(page);
    for (const char* method : {"Page.enable", "Runtime.enable", "DOM.enable"})
        ASSERT_TRUE(send(method, json::Json::object(), page->session_id).ok()) << method;
    ASSERT_TRUE(send("Emulation.setDeviceMetricsOverride",
                     {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}},
                     page->session_id)
                    .ok());
    // Comes last, so that a page held at its start runs with the domains and viewport in place.
    ASSERT_TRUE(send("Runtime.runIfWaitingForDebugger", json::Json::object(), page->session_id).ok());
}

void ActionPage::load(const std::string& path, const std::string& body) {
    serve(path, body);
    std::string url = server.url(path);
    ASSERT_TRUE(send("Page.navigate", {{"url", url}}, page->session_id).ok());
    ASSERT_TRUE(next_event("Page.loadEventFired"));
    // The world of the old document is gone.
    runner::forget_world(*page, page->target_id);
}

runner::ElementHandle ActionPage::element(const std::string& text) {
    auto r = rt.run(runner::locate_element(*page, css(text)));
    EXPECT_TRUE(r.ok() && r.value()) << text;
    return r.ok() && r.value() ? *r.value() : runner::ElementHandle{};
}

}  // namespace mendrel::test
