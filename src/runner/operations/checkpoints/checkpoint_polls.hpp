#pragma once
// What the checkpoints share: the run's surface, when a located element
// counts as visible, the frame note, and the pause between two attempts.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/operations/run_context/call_args.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"

namespace mendrel::runner::checkpoint {

// The run's surface, or the error of a run that has none yet.
StepResult<const Surface*> surface_of(const RunContext& run);

// A page element with its flag set, a desktop element reported visible, or
// any image match.
bool counts_as_visible(const Located& located);

// The frame label of a page element found in a frame becomes the run's
// element frame.
void note_element_frame(RunContext& run, const Located& located);

// Seconds since `start`, for "{:.1f}s" in messages.
double seconds_since(Clock::time_point start);

// After an attempt that did not hold: false once `deadline` has come, else
// sleeps the shorter of the time left and `interval` and answers true.
// The polls call it at the top of every look but the first, never from a
// do-while condition: GCC 12 sends a `continue` in such a loop back to the
// top of the body, past the awaited condition.
boost::asio::awaitable<bool> pause_before_next(Clock::time_point deadline, Clock::duration interval);

// The checkpoints of tables and images, the handlers of their rows.
boost::asio::awaitable<StepResult<json::Json>> handle(Op<kOpExpectTable>, RunContext& run, const CallArgs& args);
boost::asio::awaitable<StepResult<json::Json>> handle(Op<kOpExpectImage>, RunContext& run, const CallArgs& args);

}  // namespace mendrel::runner::checkpoint
