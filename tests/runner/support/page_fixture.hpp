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

#include "runner/browser/browser.hpp"
#include "runner/cdp/connection.hpp"
#include "runner/page/page.hpp"
#include "runner/support/browser_support.hpp"

namespace mendrel::test {

class PageBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/mendrel-page-XXXXXX";
        temp_ = ::mkdtemp(tmpl);
        runner::BrowserLaunchOptions o;
        o.chromium = chromium_path();
        o.no_sandbox = true;
        o.chromium_args = {"--disable-gpu", "--log-level=3"};
        o.temp_dir = temp_;
        browser = rt.run(runner::launch_browser(o));
        conn = browser->connection;
    }
    void TearDown() override {
        if (browser) rt.run(runner::close_browser(std::move(browser)));
        for (int i = 0; i < 100; ++i) {
            std::error_code ec;
            std::filesystem::remove_all(temp_, ec);
            if (!std::filesystem::exists(temp_)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    runner::CdpResult send(std::string method, json::Json params = json::Json::object(),
                           std::optional<std::string> session = {}) {
        return rt.run(conn->send(std::move(method), std::move(params), std::move(session)));
    }

    // Creates the context and its first page (still paused) and returns the
    // page record; nothing of the page setup is applied yet.
    std::shared_ptr<runner::Page> open_page(bool capture = false) {
        // Straight to the test servers on 127.0.0.1, past the launch's refusing proxy.
        auto ctx = send("Target.createBrowserContext", {{"proxyServer", "direct://"}, {"proxyBypassList", "<-loopback>"}});
        EXPECT_TRUE(ctx.ok());
        context_id = ctx.value()["browserContextId"];
        auto channel = runner::event_channel();
        sender = channel.first;
        conn->register_context(context_id, channel.first);
        events.emplace(std::move(channel.second));
        auto target = send("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", context_id}});
        EXPECT_TRUE(target.ok()) << target.error().display();
        auto ev = next_event("Target.attachedToTarget");
        if (!ev) return nullptr;
        auto page = std::make_shared<runner::Page>();
        page->session_id = ev->params["sessionId"];
        page->target_id = ev->params["targetInfo"]["targetId"];
        page->context_id = context_id;
        page->connection = conn;
        page->state = std::make_shared<runner::PageState>();
        page->state->number = 1;
        if (capture) page->state->capture = std::make_shared<runner::PageCapture>();
        page->run_control = runner::RunControl::make(std::chrono::seconds(60));
        return page;
    }

    // The next event with this method (others are skipped), within 20 s.
    std::optional<runner::CdpEvent> next_event(const std::string& method) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (auto ev = events->receive_until(end))
            if (ev->method == method) return ev;
        ADD_FAILURE() << "no " << method;
        return std::nullopt;
    }

    json::Json eval(const runner::Page& page, const std::string& expression) {
        auto r = send("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                      page.session_id);
        EXPECT_TRUE(r.ok()) << r.error().display();
        return r.ok() ? r.value()["result"].value("value", json::Json()) : json::Json();
    }

    Runtime rt{3};
    std::unique_ptr<runner::BrowserProcess> browser;
    std::shared_ptr<runner::CdpConnection> conn;
    std::string context_id;
    runner::EventSender sender;
    std::optional<runner::EventReceiver> events;

private:
    std::filesystem::path temp_;
};

}  // namespace mendrel::test
