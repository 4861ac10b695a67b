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

void PrintTo(const StepError& e, std::ostream* os);

}  // namespace mendrel::runner

namespace mendrel::test {

class ActionPage : public PageBrowser {
protected:
    void SetUp() override;

    void serve(const std::string& path, const std::string& body) { server.route(path, html(body)); }

    // Serves the body at `path` and loads it, waiting for its load event.
    void load(const std::string& path, const std::string& body);

    runner::Selector css(const std::string& text) { return runner::Selector{runner::sel::Css{text}}; }

    runner::ElementHandle element(const std::string& text);

    HttpServer server{"<html><body>none</body></html>"};
    std::shared_ptr<runner::Page> page;
};

}  // namespace mendrel::test
