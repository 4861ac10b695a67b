#pragma once
// A prepared page of the real browser showing one form page served on
// 127.0.0.1, with the plain readiness waits, for the form action tests.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runner/support/form_waits.hpp"
#include "runner/support/page_fixture.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/context/event_pump.hpp"
#include "runner/surfaces/page/input/element_actions.hpp"
#include "runner/surfaces/page/context/first_page_setup.hpp"
#include "runner/surfaces/page/context/targets.hpp"
#include "support/http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace mendrel::test {

class FormPage : public PageBrowser {
protected:
    void SetUp() override;
    void TearDown() override;

    // Shows the page and waits until it has loaded.
    void show(const std::string& body);

    json::Json js(const std::string& expression) { return eval(*page, expression); }

    static runner::WaitTarget css(const std::string& selector);

    runner::StepResult<bool> act(const std::string& selector, const runner::ElementAction& action,
                                 std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

    // Runs the page's events (but those of targets) through the page event
    // pump until the test ends: loads, frames, paused requests and
    // intercepted drags.
    void start_pump();
    void stop_pump();

    HttpServer server;
    FormWaits waits;
    std::shared_ptr<runner::Page> page;
    runner::EventPump pump;
    std::atomic<bool> pumping{false};
    std::thread pump_thread;
};

}  // namespace mendrel::test
