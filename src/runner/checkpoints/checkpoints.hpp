#pragma once
// The expect checkpoints of the script API: each waits, up to its time
// limit, until a condition on the run's page or desktop holds, and fails the
// step with its own text when it does not. `run_checkpoint` is the one entry
// through which the dispatcher hands them over; `expect_value` is the value
// expectation it passes expectValue to.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/control/step_error.hpp"
#include "runner/run/run_context.hpp"

namespace mendrel::runner {

// How often the checkpoints look again: images less often, since every look
// takes a screenshot.
inline constexpr std::chrono::milliseconds kCheckpointInterval{100};
inline constexpr std::chrono::milliseconds kImageCheckpointInterval{150};

// expectUrl, expectVisible, expectHidden, expectValue, expectTable or
// expectImage (exact names) carried out with the call's arguments; nothing
// for any other name, before any argument is read.
boost::asio::awaitable<std::optional<StepResult<json::Json>>> run_checkpoint(RunContext& run, const std::string& op,
                                                                             const std::vector<json::Json>& args);

// expectValue(selector, expected, options): the element's value or checked
// state against an expected text or boolean.
boost::asio::awaitable<StepResult<json::Json>> expect_value(RunContext& run, const json::Json& selector,
                                                            const json::Json& expected, const json::Json& options);

}  // namespace mendrel::runner
