#pragma once
// A real Chromium page that loads pages served on 127.0.0.1 by the test,
// for the element actions: the page runs with the Page, Runtime and DOM
// domains on and an 800 by 600 viewport; each path serves its own body.

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "runner/support/page_fixture.hpp"
#include "runner/support/page_server.hpp"
#include "runner/page/frames/frames.hpp"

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
        server.set_handler([this](const std::string& head) {
            auto start = head.find(' ') + 1;
            std::string path = head.substr(start, head.find(' ', start) - start);
            std::string body;
            {
                std::lock_guard lock(pages_mutex_);
                auto it = pages_.find(path);
                body = it == pages_.end() ? "<html><body>none</body></html>" : it->second;
            }
            return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body;
        });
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

    void serve(const std::string& path, std::string body) {
        std::lock_guard lock(pages_mutex_);
        pages_[path] = std::move(body);
    }

    // Serves the body at `path` and loads it, waiting for its load event.
    void load(const std::string& path, std::string body) {
        serve(path, std::move(body));
        std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + path;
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

    PageServer server;
    std::shared_ptr<runner::Page> page;

private:
    std::mutex pages_mutex_;
    std::map<std::string, std::string> pages_;
};

}  // namespace mendrel::test
