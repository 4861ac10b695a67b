/*
 * Forwards each input command to page_command and reduces its step error to an InputFailure, where
 * an error of kind Fail sets given_up.
 */
#include "runner/surfaces/page/input/page_input.hpp"

#include "runner/surfaces/page/commands.hpp"

namespace mendrel::runner {

boost::asio::awaitable<InputOutcome> PageInput::command(CdpMethod method, json::Json params) {
    auto result = co_await page_command(*page_, method, std::move(params));
    if (result.ok()) co_return std::nullopt;
    co_return InputFailure{result.error().message, result.error().kind == StepError::Kind::Fail};
}

}  // namespace mendrel::runner
