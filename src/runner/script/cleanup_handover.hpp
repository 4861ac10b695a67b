#pragma once
// Run setup's side of the end-of-script hand-over: once the script (with
// cleanup functions registered) has ended, the main phase's failure is taken,
// the cleanup phase starts, and only then may the cleanup functions run.

#include <optional>

#include "runner/run/run_control.hpp"
#include "runner/script/request.hpp"

namespace mendrel::runner {

// The script's error carried by an end-of-script request: its notice's
// "message" and "line" (an integer below 2^32), when the notice is an object.
std::optional<RunFailure> notice_failure(const ScriptRequest& request);

// Takes the main phase's failure (the script's own error when none was
// recorded), starts the cleanup phase with its budget and answers the request
// with null. Gives the main phase's failure.
std::optional<RunFailure> hand_over_to_cleanup(RunControl& control, ScriptRequest& request,
                                               Clock::duration cleanup_budget);

}  // namespace mendrel::runner
