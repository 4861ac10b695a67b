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
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "runner/support/page_fixture.hpp"
#include "runner/page/commands.hpp"
#include "runner/page/context/event_pump.hpp"
#include "runner/page/frames/frames.hpp"

namespace mendrel::test {

inline std::string http_answer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The request path of a request head.
inline std::string request_path(const std::string& head) {
    auto a = head.find(' ');
    auto b = head.find(' ', a + 1);
    return a == std::string::npos || b == std::string::npos ? "/" : head.substr(a + 1, b - a - 1);
}

// An HTTP server on 127.0.0.1 that serves each connection on a thread of
// its own: the browser opens connections ahead of need, and a frame's
// request must not wait behind an idle one.
class FramesServer {
public:
    using Handler = std::function<std::string(const std::string& head)>;
    FramesServer() : acceptor_(ctx_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { loop(); });
    }
    ~FramesServer() {
        stop_ = true;
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket s(ctx_);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port()}, ec);
        thread_.join();
        std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> open;
        {
            std::lock_guard lock(mutex_);
            open = sockets_;
        }
        for (auto& s : open) s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        for (auto& t : workers_) t.join();
    }
    void set_handler(Handler h) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(h);
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void loop() {
        while (!stop_) {
            auto s = std::make_shared<boost::asio::ip::tcp::socket>(ctx_);
            boost::system::error_code ec;
            acceptor_.accept(*s, ec);
            if (ec || stop_) continue;
            std::lock_guard lock(mutex_);
            sockets_.push_back(s);
            workers_.emplace_back([this, s] { serve(*s); });
        }
    }
    void serve(boost::asio::ip::tcp::socket& s) {
        boost::system::error_code ec;
        boost::asio::streambuf buf;
        boost::asio::read_until(s, buf, "\r\n\r\n", ec);
        if (ec) return;
        std::string head(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_begin(buf.data()) + buf.size());
        Handler h;
        {
            std::lock_guard lock(mutex_);
            h = handler_;
        }
        boost::asio::write(s, boost::asio::buffer(h(head)), ec);
        s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    }

    boost::asio::io_context ctx_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::mutex mutex_;
    Handler handler_;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FramesPage : public PageBrowser {
protected:
    // Pages by path; the main page is "/" on `server`, the cross-site
    // frame's pages are on `other`.
    virtual std::string main_page(const std::string& path) = 0;
    virtual std::string other_page(const std::string& path) = 0;

    void SetUp() override {
        PageBrowser::SetUp();
        server.set_handler([this](const std::string& head) { return http_answer(main_page(request_path(head))); });
        other.set_handler([this](const std::string& head) { return http_answer(other_page(request_path(head))); });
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
        boost::asio::co_spawn(rt.ctx(), runner::run_event_pump(std::move(pump), std::move(*events)),
                              boost::asio::detached);
        events.reset();
    }

    void TearDown() override {
        page.reset();
        PageBrowser::TearDown();
    }

    std::string main_url(const std::string& path = "/") {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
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

    FramesServer server;
    FramesServer other;
    std::shared_ptr<runner::Page> page;
};

}  // namespace mendrel::test
