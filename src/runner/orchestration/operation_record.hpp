#pragma once
// What an operation leaves in the run's trace: its record, built from the
// details the operation filled in and from its answer, and the JPEG frame
// taken after an input action.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/engines/script/request.hpp"

namespace mendrel::runner {

// A frame after an input action gives up after this long.
inline constexpr std::chrono::seconds kTraceFrameBound{5};
inline constexpr uint32_t kTraceFrameQuality = 50;

// True when the run's page is closed or its browser connection is, or when
// the desktop worker's link is no longer open.
bool surface_is_gone(const Surface& surface);

// Gives the picture to the record `seq` under the capture's byte budget.
void attach_trace_frame(RunTrace& trace, uint32_t seq, std::vector<uint8_t> picture);

// Takes the pending soft-assert message out of the run and, when the run
// keeps a trace, adds the operation's record and, after an input action,
// its frame. Never fails.
boost::asio::awaitable<void> record_operation(RunContext& run, std::string_view op,
                                              const std::vector<json::Json>& args, std::optional<uint32_t> line,
                                              Clock::time_point started, const ScriptReply& answer);

}  // namespace mendrel::runner
