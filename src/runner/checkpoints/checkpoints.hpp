#pragma once
// The expect checkpoints of the script API: each waits, up to its time
// limit, until a condition on the run's page or desktop holds, and fails the
// step with its own text when it does not. The dispatcher binds each to its
// row of the operations table, which reads the arguments it gives a kind
// (expectTable and expectImage are in checkpoint_polls.hpp).

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/control/step_error.hpp"
#include "runner/run_context/call_args.hpp"
#include "runner/run_context/run_context.hpp"

namespace mendrel::runner {

// How often the checkpoints look again: images less often, since every look
// takes a screenshot.
inline constexpr std::chrono::milliseconds kCheckpointInterval{100};
inline constexpr std::chrono::milliseconds kImageCheckpointInterval{150};

// expectUrl(expected, options): the page's address contains (or equals)
// a text.
boost::asio::awaitable<StepResult<json::Json>> expect_url(RunContext& run, const CallArgs& args);

// expectVisible(selector, options): a match is visible; answers its
// description.
boost::asio::awaitable<StepResult<json::Json>> expect_visible(RunContext& run, const CallArgs& args);

// expectHidden(selector, options): no match is visible.
boost::asio::awaitable<StepResult<json::Json>> expect_hidden(RunContext& run, const CallArgs& args);

// expectValue(selector, expected, options): the element's value or checked
// state against an expected text or boolean.
boost::asio::awaitable<StepResult<json::Json>> expect_value(RunContext& run, const CallArgs& args);

}  // namespace mendrel::runner
