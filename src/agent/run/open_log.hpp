#pragma once
// The debug line of a run's wait for its browser (launched for it, or the
// one already running), beside the lines of the rest of its opening.

#include <chrono>

#include "core/clock.hpp"
#include "core/log.hpp"

namespace mendrel::agent {

inline void log_browser_wait(Clock::time_point since, bool ready) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    log::event(log::Level::debug, "mdr_runner::open", "browser for the run",
               {log::display("ms", ms), log::display("ready", ready)});
}

}  // namespace mendrel::agent
