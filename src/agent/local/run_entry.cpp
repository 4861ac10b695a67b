#include "agent/local/run_entry.hpp"

namespace mendrel::agent {

boost::asio::awaitable<runner::RunResult> run_in_browser(runner::BrowserProcess&, const LocalRun& run,
                                                         const runner::RunOptions&) {
    // The run entry is not part of this build yet: the run ends as an
    // error, never as a pass.
    co_return runner::RunResult::start(run, "running a test is not available in this build");
}

}  // namespace mendrel::agent
