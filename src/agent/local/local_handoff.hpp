#pragma once
// Where a prepared local run is handed to the runner: the one call between
// `test run` and the run entry.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/local/local_run.hpp"
#include "runner/api/launched_browser.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

// Runs the test once in the launched browser; every failure of the run is
// in the result.
boost::asio::awaitable<runner::MaskedResult> run_in_browser(const runner::BrowserProcess& browser,
                                                         std::shared_ptr<const LocalRun> run,
                                                         const runner::RunOptions& options);

}  // namespace mendrel::agent
