#include "agent/explore/poll_task.hpp"

#include <algorithm>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent/api/calls.hpp"
#include "agent/explore/answer_post.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "runner/api/explore.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;

ExplorePollBody explore_poll_body(ExploreService& service) {
    ExplorePollBody body;
    body.sessions = service.with_state();
    const uint64_t held = body.sessions.size();
    body.capacity = held >= service.session_limit ? 0 : static_cast<uint32_t>(service.session_limit - held);
    if (service.relay) body.live = service.relay->views();
    return body;
}

std::chrono::seconds explore_poll_wait(const ClientError& error, uint32_t failures) {
    if (const auto* status = std::get_if<ClientError::Status>(&error.kind); status && status->retry_after)
        return std::chrono::seconds(*status->retry_after);
    return std::chrono::seconds(uint64_t{1} << std::min<uint32_t>(failures, 5));
}

bool explore_poll_logs(uint32_t failures) { return failures == 1 || failures % 20 == 0; }

std::string explore_limit_text(uint32_t limit) {
    return fmt::format("this runner holds its limit of {} exploration sessions; try again when one has ended", limit);
}

asio::awaitable<void> explore_poll_task(std::shared_ptr<ExploreService> service, ExplorePollSteps steps) {
    // Request tasks run beside the poll, not on its strand.
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    if (auto* strand = executor.target<asio::strand<asio::any_io_executor>>())
        executor = strand->get_inner_executor();
    uint32_t failures = 0;
    for (;;) {
        co_await steps.sweep(service);
        ExplorePollBody body = explore_poll_body(*service);
        auto answer = co_await poll_explore(service->client, service->token, std::move(body));
        if (auto* error = std::get_if<ClientError>(&answer)) {
            if (co_await stop_requested()) co_return;
            ++failures;
            if (explore_poll_logs(failures)) log::warn(kExploreTarget, "exploration poll: {}", error->text());
            const auto wait = explore_poll_wait(*error, failures);
            co_await Clock::sleep(wait);
            continue;
        }
        failures = 0;
        auto& poll = std::get<ExplorePoll>(answer);
        if (service->relay) service->relay->apply_watch(std::move(poll.watch));
        for (auto& request : poll.requests) {
            auto op = runner::parse_explore_op(request.op);
            if ((op == runner::ExploreOp::Open || op == runner::ExploreOp::Try) &&
                !service->reserve(request.session)) {
                // Past what the runner offered: answered, never started.
                auto refuse = [](std::shared_ptr<ExploreService> service, Uuid id) -> asio::awaitable<void> {
                    co_await post_explore_answer_retrying(
                        *service, id, runner::explore_error_answer(explore_limit_text(service->session_limit)));
                };
                spawn_task(executor, refuse(service, request.id));
                continue;
            }
            // Request tasks run on beside the poll; ending the poll ends none
            // of them.
            spawn_task(executor, steps.serve(service, std::move(request)));
        }
    }
}

}  // namespace mendrel::agent
