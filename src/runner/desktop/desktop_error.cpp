#include "runner/desktop/desktop_error.hpp"

#include <fmt/format.h>

namespace mendrel::runner {

boost::asio::awaitable<desktop::CallResult<json::Json>> ClientWorkerLink::call(desktop::Op op) {
    co_return co_await client_->call(std::move(op));
}

StepError desktop_error(const desktop::CallError& error) {
    if (error.kind == desktop::CallError::Kind::Worker) return StepError::error(fmt::format("desktop: {}", error.message));
    if (error.failure.kind == desktop::FailureKind::fail) return StepError::fail(error.failure.message);
    return StepError::error(error.failure.message);
}

}  // namespace mendrel::runner
