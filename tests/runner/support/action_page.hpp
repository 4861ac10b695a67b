#pragma once
// A real Chromium page that loads pages served on 127.0.0.1 by the test,
// for the element actions: the page runs with the Page, Runtime and DOM
// domains on and an 800 by 600 viewport; each path serves its own body.

#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "runner/support/page_fixture.hpp"
#include "runner/page/frames/frames.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {

inline void PrintTo(const StepError& e, std::ostream* os) {
    static const char* const kinds[] = {"fail", "error", "aborted"};
    *os << kinds[static_cast<int>(e.kind)] << ": " << e.message;
}

}  // namespace mendrel::runner

namespace mendrel::test {

class ActionPage : public PageBrowser {
protected:
    void SetUp() override {
        PageBrowser::SetUp();
        page = open_page();
        ASSERT_TRUE(page);
        for (const char* method : {"Page.enable", "Runtime.enable", "DOM.enable"})
            ASSERT_TRUE(send(method, json::Json::object(), page->session_id).ok()) << method;
        ASSERT_TRUE(send("Emulation.setDeviceMetricsOverride",
                         {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}},
                         page->session_id)
                        .ok());
        ASSERT_TRUE(send("Runtime.runIfWaitingForDebugger", json::Json::object(), page->session_id).ok());
    }

    void serve(const std::string& path, const std::string& body) { server.route(path, html(body)); }

    // Serves the body at `path` and loads it, waiting for its load event.
    void load(const std::string& path, const std::string& body) {
        serve(path, body);
        std::string url = server.url(path);
        ASSERT_TRUE(send("Page.navigate", {{"url", url}}, page->session_id).ok());
        ASSERT_TRUE(next_event("Page.loadEventFired"));
        // The world of the old document is gone.
        runner::forget_world(*page, page->target_id);
    }

    runner::Selector css(const std::string& text) { return runner::Selector{runner::sel::Css{text}}; }

    runner::ElementHandle element(const std::string& text) {
        auto r = rt.run(runner::locate_element(*page, css(text)));
        EXPECT_TRUE(r.ok() && r.value()) << text;
        return r.ok() && r.value() ? *r.value() : runner::ElementHandle{};
    }

    HttpServer server{"<html><body>none</body></html>"};
    std::shared_ptr<runner::Page> page;
};

}  // namespace mendrel::test
