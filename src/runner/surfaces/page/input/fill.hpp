#pragma once
// Filling and clearing fields: the text goes in as one insertion over the
// field's whole content (or through the native setter for date, time,
// colour and range inputs), and the page is checked to have kept it.

#include <boost/asio/awaitable.hpp>

#include "runner/surfaces/page/input/form_common.hpp"

namespace mendrel::runner {

boost::asio::awaitable<StepResult<bool>> fill_field(const ActionContext& ctx, const WaitTarget& target,
                                                    const act::Fill& fill);
boost::asio::awaitable<StepResult<bool>> clear_field(const ActionContext& ctx, const WaitTarget& target);

// The failure a verification answer stands for; nothing when the field kept
// the value.
std::optional<StepError> judge_fill_answer(const json::Json& answer, const std::string& description,
                                           const act::Fill& fill);

}  // namespace mendrel::runner
