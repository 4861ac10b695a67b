#pragma once
// The debug line of a run's wait for its browser (launched for it, or the
// one already running), beside the lines of the rest of its opening.

#include <chrono>
#include <string_view>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "runner/api/launched_browser.hpp"
#include "runner/api/masking.hpp"

namespace mendrel::agent {

// With the test and the browser it was given (its process id), so that the
// log shows which runs share a browser.
inline void log_browser_wait(Clock::time_point since, const runner::BrowserProcess* browser, std::string_view test) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    log::event(log::Level::debug, "mdr_runner::open", "browser for the run",
               {log::display("ms", ms), log::display("ready", browser != nullptr), log::text("test", TextMasker::of_result(test)),
                log::display("browser", browser ? browser->process.pid() : 0)});
}

}  // namespace mendrel::agent
