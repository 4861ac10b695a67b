#pragma once
// A real Chromium page of 800x600 CSS pixels that loads pages served on
// 127.0.0.1 by the test, with CSS location of its elements. The reads run
// it with the Page domain on; the element actions with Page, Runtime and
// DOM.

#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/support/page_fixture.hpp"
#include "runner/surfaces/common/surface.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {

void PrintTo(const StepError& e, std::ostream* os);

}  // namespace mendrel::runner

namespace mendrel::test {

// The DevTools domains the page runs with.
enum class PageDomains {
    page,              // Page alone
    page_runtime_dom,  // Page, Runtime and DOM, as the element actions need them
};

class ServedPage : public PageBrowser {
protected:
    explicit ServedPage(PageDomains domains = PageDomains::page) : domains_(domains) {}

    void SetUp() override;

    // Serves `html` at every path no route takes and loads it at a path of
    // its own; returns once its load event has fired.
    void load(const std::string& html);
    // Serves the body at `path` and loads it, waiting for its load event.
    void load(const std::string& path, const std::string& body);

    void serve(const std::string& path, const std::string& body) { server.route(path, html(body)); }

    runner::Selector css(const std::string& text) { return runner::Selector{runner::sel::Css{text}}; }
    runner::ElementHandle locate(const std::string& css);
    runner::Located located(const std::string& css) { return {runner::Located::Page{locate(css)}}; }
    runner::Surface surface() const { return {runner::Surface::Browser{page}}; }

    HttpServer server;
    std::shared_ptr<runner::Page> page;

private:
    // Navigates to `url` and waits for a load event that finds the page there.
    void navigate(const std::string& url);

    PageDomains domains_;
    int loads_ = 0;
};

}  // namespace mendrel::test
