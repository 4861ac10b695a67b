#pragma once
// Dragging one element onto another with real mouse input. The browser's
// drag interception is switched on around the gesture, so that a native
// drag and drop gets its drop delivered with the data the browser recorded.

#include <boost/asio/awaitable.hpp>

#include "runner/surfaces/page/input/form_common.hpp"

namespace mendrel::runner {

boost::asio::awaitable<StepResult<bool>> drag_to(const ActionContext& ctx, const WaitTarget& source,
                                                 const act::Drag& drag);

}  // namespace mendrel::runner
