#pragma once
// The real browser for the runner tests: launch options in a temporary
// folder, and a fixture with a launched browser that can attach pages of a
// context of its own.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/engines/browser/browser.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/support/browser_support.hpp"
#include "support/files.hpp"

namespace mendrel::test {

runner::BrowserLaunchOptions options_in(const std::filesystem::path& temp);

class RealBrowser : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    runner::CdpResult send(runner::CdpMethod method, json::Json params = json::Json::object(), std::optional<std::string> session = {});
    // A page of a context registered for this test, attached through the
    // browser's auto-attach (a target of an unregistered context is let go).
    std::string attach_page();

    std::optional<runner::EventReceiver> events;
    Runtime rt{2};
    TempFolder temp;
    std::unique_ptr<runner::BrowserProcess> browser;
    std::shared_ptr<runner::CdpConnection> conn;
};

}  // namespace mendrel::test
