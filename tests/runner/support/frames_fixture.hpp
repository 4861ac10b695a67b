#pragma once
// A real page with frames: a main page on 127.0.0.1, a same-origin iframe,
// and a cross-site iframe served from "localhost" on another port (which
// site isolation puts into a target of its own). The page event pump runs,
// so child sessions and frame changes reach the page's state.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "runner/support/page_fixture.hpp"
#include "runner/page/commands.hpp"
#include "runner/page/context/event_pump.hpp"
#include "runner/page/frames/frames.hpp"
#include "support/http_server.hpp"

namespace mendrel::test {

class FramesPage : public PageBrowser {
protected:
    // Pages by path; the main page is "/" on `server`, the cross-site
    // frame's pages are on `other`.
    virtual std::string main_page(const std::string& path) = 0;
    virtual std::string other_page(const std::string& path) = 0;

    void SetUp() override {
        PageBrowser::SetUp();
        server.fallback([this](const HttpRequest& r) { return html(main_page(r.path())); });
        other.fallback([this](const HttpRequest& r) { return html(other_page(r.path())); });
        page = open_page();
        ASSERT_TRUE(page);
        for (const char* m : {"Page.enable", "DOM.enable", "Accessibility.enable"})
            ASSERT_TRUE(send(m, json::Json::object(), page->session_id).ok()) << m;
        ASSERT_TRUE(send("Target.setAutoAttach",
                         {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}},
                         page->session_id)
                        .ok());
        ASSERT_TRUE(send("Runtime.runIfWaitingForDebugger", json::Json::object(), page->session_id).ok());
        page->state->target.set(page->target_id, page->session_id);
        runner::EventPump pump;
        pump.context_id = context_id;
        pump.first_page = page->state;
        pump.current = page->state;
        pump.run_control = page->run_control;
        pump.sessions[page->session_id] = page->state;
        boost::asio::co_spawn(boost::asio::make_strand(rt.ctx()), runner::run_event_pump(std::move(pump), std::move(*events)),
                              boost::asio::detached);
        events.reset();
    }

    void TearDown() override {
        // The pages come from this object's overrides, gone before its members.
        server.stop();
        other.stop();
        page.reset();
        PageBrowser::TearDown();
    }

    std::string main_url(const std::string& path = "/") {
        return server.url(path);
    }
    std::string other_url(const std::string& path = "/") {
        return "http://localhost:" + std::to_string(other.port()) + path;
    }

    // Navigates and waits until `ready` (evaluated in the main frame) holds.
    void navigate(const std::string& url, const std::string& ready) {
        ASSERT_TRUE(send("Page.navigate", {{"url", url}}, page->session_id).ok());
        wait_until([&] { return eval(*page, ready) == json::Json(true); }, ready);
    }

    void wait_until(const std::function<bool()>& done, const std::string& what) {
        for (int i = 0; i < 1600; ++i) {
            if (done()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        FAIL() << "never: " << what;
    }

    // Prepares every out-of-process frame's session the way the runner's
    // own target setup does.
    void enable_child_sessions() {
        std::vector<std::string> sessions;
        {
            std::lock_guard lock(page->state->frames_mutex);
            for (const auto& [s, t] : page->state->frames.child_sessions) sessions.push_back(s);
        }
        for (const auto& s : sessions)
            for (const char* m : {"DOM.enable", "Accessibility.enable"}) send(m, json::Json::object(), s);
    }

    size_t child_session_count() {
        std::lock_guard lock(page->state->frames_mutex);
        return page->state->frames.child_sessions.size();
    }

    // A short description of the element: its id, else its class, else its
    // tag name.
    std::string element_name(const runner::ElementHandle& h) {
        auto r = rt.run(runner::call_function_on(*page, h.session_id, h.object_id,
                                                 "function () { return this.id || this.className || this.tagName; }",
                                                 {}));
        if (!r.ok()) return "<error>";
        return r.value().is_string() ? r.value().get<std::string>() : "<none>";
    }

    HttpServer server;
    HttpServer other;
    std::shared_ptr<runner::Page> page;
};

}  // namespace mendrel::test
