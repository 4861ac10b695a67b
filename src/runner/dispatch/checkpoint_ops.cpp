// Checkpoints: the expect operations, and expectText.
// Not carried out yet: each answers as an operation the API does not know.

#include "runner/dispatch/operations.hpp"

namespace mendrel::runner::dispatch {

boost::asio::awaitable<std::optional<StepResult<json::Json>>> offer_checkpoint(RunContext&, const std::string&,
                                                                              const Args&) {
    co_return std::nullopt;
}

OpAnswer op_expect_text(RunContext&, const Args&) {
    co_return StepError::error(unknown_operation_text("expectText"));
}

}  // namespace mendrel::runner::dispatch
