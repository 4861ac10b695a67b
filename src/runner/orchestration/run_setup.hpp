#pragma once
// The phases of one prepared run: the start page as the step "start", the
// script engine on the blocking pool with its requests served one at a time
// by the step loop, the cleanup phase at the end-of-script marker, the
// outcome and message, and the completion of the result.

#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runner/operations/run_context/run_context.hpp"

namespace mendrel::runner {

// The engine gets this long past the run deadline and the cleanup
// time-out before the request loop gives up on it.
inline constexpr Clock::duration kEngineGrace = std::chrono::seconds(15);
// How long the ended request loop waits for the engine task.
inline constexpr Clock::duration kEngineEndWait = std::chrono::seconds(5);

// What `run_setup` runs besides its arguments: the script API dispatcher
// (the real one when empty), the blocking pool of the engine (a pool of
// the runner's own when none) and the question to the run's browser.
struct RunSetupServices {
    ScriptDispatcher dispatcher;
    boost::asio::thread_pool* pool = nullptr;
    // For a run on a browser: whether the browser no longer answers, asked
    // until the given bound at the latest (one found so ends every run on
    // it). None: the run does not ask.
    std::function<boost::asio::awaitable<bool>(Clock::time_point)> browser_not_answering;
    // The life of the browser the run is on, whose end or silence, once the
    // script has asked its last call, leaves the script's verdict standing
    // and is given as the reason of the evidence not taken.
    std::shared_ptr<const BrowserLife> browser_life;
};

// Runs the phases and gives the completed result, masking with `secrets`
// (the run's table, test_secrets of the test); never fails.
boost::asio::awaitable<RunResult> run_setup(RunResult result, Clock::time_point run_started,
                                            std::optional<Surface> session, std::shared_ptr<RunControl> control,
                                            std::shared_ptr<const PreparedTest> test,
                                            std::shared_ptr<const RunOptions> options, Secrets secrets,
                                            bool open_start_page,
                                            RunSetupServices services = {});

// The pool scripts run on when the caller gives none.
boost::asio::thread_pool& default_script_pool();

// A step outcome as the run's outcome (not_run counts as passed).
RunOutcome run_outcome_of(StepOutcome outcome);

}  // namespace mendrel::runner
