#pragma once
// The runner's side of the script bridge for one run: steps, prints,
// secrets and assertions handled here, every other operation counted
// against the phase's bound and carried out by the script API dispatcher
// under the phase deadline, with the page checks, input marks, live view
// and trace records around it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/engines/script/request.hpp"

namespace mendrel::runner {

// One request of the script (never the end-of-script marker): its answer,
// a JSON value or an error text. The run is held exclusively for the call.
boost::asio::awaitable<ScriptReply> run_steps(RunContext& run, const std::string& op,
                                               const std::vector<json::Json>& args, std::optional<uint32_t> line);

}  // namespace mendrel::runner
