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
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/context/event_pump.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "support/http_server.hpp"

namespace mendrel::test {

class FramesPage : public PageBrowser {
protected:
    // Pages by path; the main page is "/" on `server`, the cross-site
    // frame's pages are on `other`.
    virtual std::string main_page(const std::string& path) = 0;
    virtual std::string other_page(const std::string& path) = 0;

    void SetUp() override;

    void TearDown() override;

    std::string main_url(const std::string& path = "/");
    std::string other_url(const std::string& path = "/");

    // Navigates and waits until `ready` (evaluated in the main frame) holds.
    void navigate(const std::string& url, const std::string& ready);

    void wait_until(const std::function<bool()>& done, const std::string& what);

    // Prepares every out-of-process frame's session the way the runner's
    // own target setup does.
    void enable_child_sessions();

    size_t child_session_count();

    // Opens the main page with its two frames: waits for the cross-site
    // frame's own target, prepares its session, then waits until
    // `frames_ready` holds of the frames as the runner resolves them.
    void open_with_frames(const std::function<bool(const runner::FrameSnapshot&)>& frames_ready,
                          const std::string& what);

    // A short description of the element: its id, else its class, else its
    // tag name.
    std::string element_name(const runner::ElementHandle& h);

    HttpServer server;
    HttpServer other;
    std::shared_ptr<runner::Page> page;
};

}  // namespace mendrel::test
