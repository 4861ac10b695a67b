#pragma once
// The expect checkpoints of the script API: each waits, up to its time
// limit, until a condition on the run's page or desktop holds, and fails the
// step with its own text when it does not. Each is the handler of its row
// of the operations table, taking the row's tag first; the dispatcher finds
// it from the row and reads the arguments the row gives a kind before it
// (expectTable and expectImage are in checkpoint_polls.hpp).

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/operations/run_context/call_args.hpp"
#include "runner/operations/run_context/run_context.hpp"

namespace mendrel::runner {

// How often the checkpoints look again: images less often, since every look
// takes a screenshot.
inline constexpr std::chrono::milliseconds kCheckpointInterval{100};
inline constexpr std::chrono::milliseconds kImageCheckpointInterval{150};

namespace checkpoint {

// expectUrl(expected, options): the page's address contains (or equals)
// a text.
boost::asio::awaitable<StepResult<json::Json>> handle(Op<kOpExpectUrl>, RunContext& run, const CallArgs& args);

// expectVisible(selector, options): a match is visible; answers its
// description.
boost::asio::awaitable<StepResult<json::Json>> handle(Op<kOpExpectVisible>, RunContext& run, const CallArgs& args);

// expectHidden(selector, options): no match is visible.
boost::asio::awaitable<StepResult<json::Json>> handle(Op<kOpExpectHidden>, RunContext& run, const CallArgs& args);

// expectValue(selector, expected, options): the element's value or checked
// state against an expected text or boolean.
boost::asio::awaitable<StepResult<json::Json>> handle(Op<kOpExpectValue>, RunContext& run, const CallArgs& args);

}  // namespace checkpoint

}  // namespace mendrel::runner
