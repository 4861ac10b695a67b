#include "runner/surfaces/desktop/desktop_state.hpp"

#include <fmt/format.h>

#include "desktop/answer_words.hpp"

namespace mendrel::runner {

boost::asio::awaitable<StepResult<desktop::DesktopNow>> query_desktop_now(WorkerLink& worker) {
    desktop::Op op = desktop::Op::State{};
    auto answer = co_await worker.request(std::move(op), kStateDeadline);
    if (!answer.ok()) co_return desktop_error(answer.error());
    desktop::DesktopNow now;
    try {
        now = desktop::from_content<desktop::DesktopNow>(std::move(answer).value());
    } catch (const json::ReadError& e) {
        co_return StepError::error(fmt::format("desktop: unexpected answer: {}", e.display()));
    }
    if (auto refusal = desktop::usable_refusal(now.usable))
        co_return StepError::error(fmt::format("desktop: {}", *refusal));
    co_return now;
}

}  // namespace mendrel::runner
