#pragma once
// The desktop's state before desktop work: a run (or an exploration
// session) goes on only while the session is active.

#include <boost/asio/awaitable.hpp>

#include "desktop/worker_records.hpp"
#include "runner/surfaces/desktop/desktop_error.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

// How long the worker has to answer `state`.
inline constexpr Clock::duration kStateDeadline = std::chrono::seconds(10);

// One `state` request within 10 s: the answer when the session is active,
// else "desktop: {why}", the worker's refusal, the link's failure as
// `desktop_error` words it, or "desktop: unexpected answer: {}".
boost::asio::awaitable<StepResult<desktop::DesktopNow>> query_desktop_now(WorkerLink& worker);

}  // namespace mendrel::runner
