#pragma once
// Element actions of browser tests: one action (click, hover, fill, clear,
// check, select, scroll, drag) carried out on the element a selector
// designates, once that element is ready for it, with the texts that tell
// a test author what the page did instead.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/surfaces/page/input/form_common.hpp"

namespace mendrel::runner {

// Carries out the action on the target's element. The waits end at the
// context's deadline; the settling after an action has bounds of its own.
boost::asio::awaitable<StepResult<bool>> fill_or_select(const ActionContext& ctx, const WaitTarget& target,
                                                        const ElementAction& action);


}  // namespace mendrel::runner
