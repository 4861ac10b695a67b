// The end of the browser and the sweep of browser folders left behind
// when `run` or the service ends.

#include <chrono>

#include "agent/config.hpp"
#include "agent/entries.hpp"
#include "runner/api/launched_browser.hpp"

namespace mendrel::agent {

void sweep_stale_browser_dirs() {
    // Tasks stopped with the service may still hold the browser: it ends
    // now, and its folders go before the process does.
    runner::end_all_browsers(std::chrono::seconds(5));
    // A browser that ended just before the sweep may still hold its folder
    // for a moment: removals are retried for up to 5 seconds.
    runner::prepare_browser_dirs(runner::agent_temp_dir(is_local_system_profile()), std::chrono::seconds(5));
}

}  // namespace mendrel::agent
