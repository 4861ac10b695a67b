#pragma once
// A real Chromium page as a run has it: set up, its context's events handled
// by a running page event pump with the run's settings, allowed hosts and
// run control.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "runner/support/page_fixture.hpp"
#include "runner/surfaces/page/context/event_pump.hpp"
#include "runner/surfaces/page/context/first_page_setup.hpp"

namespace mendrel::test {

class PumpedPage : public PageBrowser {
protected:
    // Opens the context's first page, starts the pump on it and runs the
    // page setup; `services` and the settings are the run's.
    std::shared_ptr<runner::Page> start(std::shared_ptr<runner::BrowserSettings> s, bool capture = false,
                                        runner::PumpServices services = {});

    // The same with the run's settings allowing the test's own host
    // (127.0.0.1) only.
    std::shared_ptr<runner::Page> start_local();

    // Polls a page expression until it gives the value, within 10 s.
    json::Json eval_until(const std::string& expression, const json::Json& want);

    std::shared_ptr<runner::BrowserSettings> settings;
    std::shared_ptr<runner::Page> page;
};

}  // namespace mendrel::test
