#include "runner/desktop/desktop_error.hpp"

#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

namespace mendrel::runner {

boost::asio::awaitable<desktop::CallResult<json::Json>> ClientWorkerLink::call(desktop::Op op) {
    co_return co_await client_->call(std::move(op));
}

boost::asio::awaitable<desktop::CallResult<json::Json>> WorkerLink::request(desktop::Op op, Clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    const std::string word(op.word());
    auto raced = co_await (call(std::move(op)) || Clock::sleep(limit));
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    end();
    co_return worker_unanswered(word, limit);
}

boost::asio::awaitable<desktop::CallResult<json::Json>> ClientWorkerLink::request(desktop::Op op,
                                                                                  Clock::duration limit) {
    co_return co_await client_->request(std::move(op), limit);
}

desktop::CallError worker_unanswered(std::string_view op, Clock::duration limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return desktop::CallError::worker(fmt::format("the worker did not answer {} for {}s and was ended", op, seconds));
}

StepError desktop_error(const desktop::CallError& error) {
    if (error.kind == desktop::CallError::Kind::Worker) return StepError::error(fmt::format("desktop: {}", error.message));
    if (error.failure.kind == desktop::FailureKind::fail) return StepError::fail(error.failure.message);
    return StepError::error(error.failure.message);
}

}  // namespace mendrel::runner
