#pragma once
// The real browser for the runner tests: a temporary folder that outlives
// the browser's own removal thread, launch options in it, and a fixture with
// a launched browser that can attach pages of a context of its own.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/browser/browser.hpp"
#include "runner/cdp/connection.hpp"
#include "runner/support/browser_support.hpp"

namespace mendrel::test {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/mendrel-test-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    // The browser's folders are removed by a thread of their own while the
    // browser dies; retry until both are done.
    ~TempDir() {
        for (int i = 0; i < 100; ++i) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
            if (!std::filesystem::exists(path_)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline runner::BrowserLaunchOptions options_in(const std::filesystem::path& temp) {
    runner::BrowserLaunchOptions o;
    o.chromium = chromium_path();
    o.no_sandbox = true;
    o.chromium_args = {"--disable-gpu", "--log-level=3"};
    o.temp_dir = temp;
    return o;
}

class RealBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        browser = rt.run(runner::launch_browser(options_in(temp.path())));
        conn = browser->connection;
    }
    void TearDown() override {
        if (browser) rt.run(runner::close_browser(std::move(browser)));
    }
    runner::CdpResult send(std::string method, json::Json params = json::Json::object(), std::optional<std::string> session = {}) {
        return rt.run(conn->send(std::move(method), std::move(params), std::move(session)));
    }
    // A page of a context registered for this test, attached through the
    // browser's auto-attach (a target of an unregistered context is let go).
    std::string attach_page() {
        auto ctx = send("Target.createBrowserContext");
        EXPECT_TRUE(ctx.ok());
        std::string context_id = ctx.value()["browserContextId"];
        auto channel = runner::event_channel();
        conn->register_context(context_id, channel.first);
        events.emplace(std::move(channel.second));
        auto target = send("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", context_id}});
        EXPECT_TRUE(target.ok()) << target.error().display();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (auto ev = events->receive_until(end)) {
            if (ev->method != "Target.attachedToTarget") continue;
            std::string session = ev->params["sessionId"];
            EXPECT_TRUE(send("Runtime.runIfWaitingForDebugger", json::Json::object(), session).ok());
            return session;
        }
        ADD_FAILURE() << "no attached page";
        return "";
    }

    std::optional<runner::EventReceiver> events;
    Runtime rt{2};
    TempDir temp;
    std::unique_ptr<runner::BrowserProcess> browser;
    std::shared_ptr<runner::CdpConnection> conn;
};

}  // namespace mendrel::test
