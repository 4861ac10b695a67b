/*
 * Opens one page at a fixed 800x600 viewport and drives it through load and locate. Each load
 * serves the given HTML from the local server, navigates to a new address and matches load events
 * against it, so locate then works on the new document.
 */
#include "runner/support/read_page_fixture.hpp"

namespace mendrel::test {

void ReadPage::SetUp() {
    PageBrowser::SetUp();
    page = open_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(send("Runtime.runIfWaitingForDebugger", json::Json::object(), page->session_id).ok());
    ASSERT_TRUE(send("Page.enable", json::Json::object(), page->session_id).ok());
    ASSERT_TRUE(send("Emulation.setDeviceMetricsOverride",
                     {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}},
                     page->session_id)
                    .ok());
}

void ReadPage::load(const std::string& html) {
    server.fallback(test::html(html));
    // The counter gives each load its own address (/p1, then /p2), so location.href tells the new
    // document from the previous one.
    std::string url = server.url("/p" + std::to_string(++loads_));
    ASSERT_TRUE(send("Page.navigate", {{"url", url}}, page->session_id).ok());
    for (int i = 0; i < 10; ++i) {
        // A late load event of the earlier page fails the address check and is skipped, for up to
        // ten events.
        if (!next_event("Page.loadEventFired")) break;
        if (eval(*page, "location.href") == url) break;
    }
    ASSERT_EQ(eval(*page, "location.href"), url);
    // The old document's isolated world went with it.
    runner::forget_world(*page, page->target_id);
}

runner::ElementHandle ReadPage::locate(const std::string& css) {
    runner::Selector s{runner::sel::Css{css}};
    auto r = rt.run(runner::locate_element(*page, s));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    EXPECT_TRUE(r.ok() && r.value().has_value()) << css;
    // The checks above don't stop the test, so a miss gives an empty handle.
    return r.ok() && r.value() ? *r.value() : runner::ElementHandle{};
}

}  // namespace mendrel::test
