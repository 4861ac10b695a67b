#pragma once
// Checking and unchecking checkboxes, radio buttons, switches and toggle
// buttons: one real click when the state differs from the wanted one, then
// a short wait for the page to show the new state.

#include <boost/asio/awaitable.hpp>

#include "runner/surfaces/page/input/form_common.hpp"

namespace mendrel::runner {

boost::asio::awaitable<StepResult<bool>> set_checked(const ActionContext& ctx, const WaitTarget& target,
                                                     const act::Check& check);

}  // namespace mendrel::runner
