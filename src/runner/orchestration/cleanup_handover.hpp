#pragma once
// The end-of-script hand-over, in one place: once the script's body has
// ended (and it registered cleanup functions), the main phase is closed
// with its outcome, the cleanup phase starts with its own deadline, action
// count and step "cleanup", and only then do the cleanup functions run.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "runner/operations/run_context/run_context.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/engines/script/request.hpp"

namespace mendrel::runner {

// The script's own error carried by the end-of-script marker: none when the
// marker's first argument is missing or null; else its "message" (the
// empty text when that is no text) and "line" (when an integer in
// 0..2^32-1), outcome error.
std::optional<RunFailure> notice_failure(const ScriptRequest& request);

// The transition: takes the main phase's failure (else "script error: {}"
// of the script's reported error, else the soft failures), closes the open
// step with it and keeps the main outcome, starts the cleanup phase with
// `budget` (without one, the test's cleanup time-out), resets the dialog
// answer, zeroes the action count and opens the replaceable step "cleanup".
// The caller answers the marker.
boost::asio::awaitable<void> cleanup_transition(RunContext& run, const ScriptRequest& marker,
                                                std::optional<Clock::duration> budget = std::nullopt);

}  // namespace mendrel::runner
