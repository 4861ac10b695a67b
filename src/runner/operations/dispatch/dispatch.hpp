#pragma once
// Carries out one operation of the test script's `app` object against the
// run's page or desktop: the operation is recognised by its exact name, its
// arguments checked, and its answer given as a JSON value or a step error.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/operations/run_context/run_context.hpp"

namespace mendrel::runner {

// One operation of the script (never the step loop's own bookkeeping
// operations). Calls of one run never overlap.
boost::asio::awaitable<StepResult<json::Json>> dispatch_script_op(RunContext& run, const std::string& op,
                                                                  const std::vector<json::Json>& args);

// The refusal of a call of the row in a test of the other kind than the
// row's (desktop_test: the run is a desktop test), as the dispatcher makes
// it before the handler: "app.cookies is for browser tests".
std::optional<StepError> refused_for_target(const ScriptOperation& row, bool desktop_test);

// One of the expect checkpoints (expectUrl, expectVisible, expectHidden,
// expectValue, expectTable, expectImage: the rows the checkpoints handle)
// carried out with the call's arguments; nothing for any other name, before
// any argument is read.
boost::asio::awaitable<std::optional<StepResult<json::Json>>> run_checkpoint(RunContext& run, const std::string& op,
                                                                             const std::vector<json::Json>& args);

}  // namespace mendrel::runner
