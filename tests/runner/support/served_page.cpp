/*
 * Prints step errors readably in test failures and runs a page at a fixed viewport on content the
 * test serves. SetUp prepares the page for the chosen domains, both load overloads put their
 * content on the server and then go through navigate, and locate looks up elements in the document
 * that navigate confirmed.
 */
#include "runner/support/served_page.hpp"

namespace mendrel::runner {

void PrintTo(const StepError& e, std::ostream* os) {
    // Indexed by the numeric value of the kind, so the order must match the enum: value 0 prints
    // as "fail: " and the message. A further kind needs an entry here.
    static const char* const kinds[] = {"fail", "error", "aborted"};
    *os << kinds[static_cast<int>(e.kind)] << ": " << e.message;
}

}  // namespace mendrel::runner

namespace mendrel::test {

void ServedPage::SetUp() {
    PageBrowser::SetUp();
    page = open_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(send(runner::Cdp::page_enable, json::Json::object(), page->session_id).ok());
    if (domains_ == PageDomains::page_runtime_dom) {
        for (runner::CdpMethod method : {runner::Cdp::runtime_enable, runner::Cdp::dom_enable})
            ASSERT_TRUE(send(method, json::Json::object(), page->session_id).ok()) << method.name();
    }
    ASSERT_TRUE(send(runner::Cdp::emulation_set_device_metrics_override,
                     {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}},
                     page->session_id)
                    .ok());
    // Sent last, so a page held at its start runs its first script with the domains and the
    // viewport already in place.
    ASSERT_TRUE(send(runner::Cdp::runtime_run_if_waiting_for_debugger, json::Json::object(), page->session_id).ok());
}

void ServedPage::load(const std::string& html) {
    server.fallback(test::html(html));
    navigate(server.url("/p" + std::to_string(++loads_)));
}

void ServedPage::load(const std::string& path, const std::string& body) {
    // The route has to exist before the navigation asks for it.
    serve(path, body);
    navigate(server.url(path));
}

void ServedPage::navigate(const std::string& url) {
    ASSERT_TRUE(send(runner::Cdp::page_navigate, {{"url", url}}, page->session_id).ok());
    // A load event of the page before may still be on its way.
    bool loaded = false;
    for (int i = 0; i < 10 && !loaded; ++i) {
        if (!next_event(runner::Cdp::page_load_event_fired)) break;
        // The whole address must match, so a page that redirects or changes its own URL while
        // loading doesn't count as loaded.
        loaded = eval(*page, "location.href") == url;
    }
    ASSERT_TRUE(loaded) << "no load event of " << url << "; the page is at " << eval(*page, "location.href");
    // The old document's isolated world went with it.
    runner::forget_world(*page, page->target_id);
}

runner::ElementHandle ServedPage::locate(const std::string& text) {
    auto r = rt.run(runner::locate_element(*page, css(text)));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    EXPECT_TRUE(r.ok() && r.value().has_value()) << text;
    // Reached after a failed lookup too, since the checks above only record the failure; the
    // handle is then empty.
    return r.ok() && r.value() ? *r.value() : runner::ElementHandle{};
}

}  // namespace mendrel::test
