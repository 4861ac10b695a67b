#pragma once
// A real Chromium with one browser context and its first page attached, as
// the page layer's tests need it: the page's events arrive on `events`.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runner/engines/browser/browser.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/support/browser_support.hpp"
#include "support/files.hpp"

namespace mendrel::test {

class PageBrowser : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    runner::CdpResult send(runner::CdpMethod method, json::Json params = json::Json::object(),
                           std::optional<std::string> session = {});

    // Creates the context and its first page (still paused) and returns the
    // page record; nothing of the page setup is applied yet.
    std::shared_ptr<runner::Page> open_page(bool capture = false);

    // The next event with this method (others are skipped), within 20 s.
    std::optional<runner::CdpEvent> next_event(runner::CdpMethod method);

    json::Json eval(const runner::Page& page, const std::string& expression);

    Runtime rt{3};
    std::unique_ptr<runner::BrowserProcess> browser;
    std::shared_ptr<runner::CdpConnection> conn;
    std::string context_id;
    runner::EventSender sender;
    std::optional<runner::EventReceiver> events;

private:
    TempFolder temp_{"mendrel-page-"};
};

}  // namespace mendrel::test
