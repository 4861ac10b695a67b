#pragma once
// A real Chromium page of 800x600 CSS pixels that loads pages served on
// 127.0.0.1 by the test, with CSS location of its elements.

#include <string>

#include <gtest/gtest.h>

#include "runner/support/page_fixture.hpp"
#include "support/http_server.hpp"
#include "runner/page/frames/frames.hpp"
#include "runner/surface/surface.hpp"

namespace mendrel::test {

class ReadPage : public PageBrowser {
protected:
    void SetUp() override;

    // Serves `html` and loads it; returns once its load event has fired.
    void load(const std::string& html);

    runner::ElementHandle locate(const std::string& css);
    runner::Located located(const std::string& css) { return {runner::Located::Page{locate(css)}}; }
    runner::Surface surface() const { return {runner::Surface::Browser{page}}; }

    HttpServer server;
    std::shared_ptr<runner::Page> page;

private:
    int loads_ = 0;
};

}  // namespace mendrel::test
