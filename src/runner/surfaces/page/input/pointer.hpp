#pragma once
// The check before a press, hover or wheel over an element: after the
// actionability wait, the real mouse moves to the element's point and the
// page tells whether the browser delivered that event to the element.

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/surfaces/page/input/actionable.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

// The element and its point once the pointer reaches it there (the mouse
// then rests on the point); a step error otherwise, at the deadline.
boost::asio::awaitable<StepResult<Actionable>> check_pointer_target(Clock::time_point deadline, const Page& page,
                                                                    const ActionTarget& target, ActionChecks checks);

}  // namespace mendrel::runner
