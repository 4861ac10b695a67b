#pragma once
// The page record as the input primitives see it: keyboard and mouse input
// send their commands on the page's own session through page_command.

#include <memory>

#include "runner/surfaces/page/page.hpp"
#include "runner/surfaces/page/input/page_commands.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {

class PageInput final : public PageCommands {
public:
    explicit PageInput(std::shared_ptr<const Page> page) : page_(std::move(page)) {}
    boost::asio::awaitable<InputOutcome> command(CdpMethod method, json::Json params) override;

private:
    std::shared_ptr<const Page> page_;
};

// An input failure is a step error of the error kind, unless the page was
// given up on.
inline StepError input_step_error(const InputFailure& failure) {
    return failure.given_up ? StepError::fail(failure.message) : StepError::error(failure.message);
}

}  // namespace mendrel::runner
