#include "agent/explore/poll_task.hpp"

#include <algorithm>

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent/api/listener_calls.hpp"
#include "agent/api/sender.hpp"
#include "agent/explore/answer_post.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "runner/api/explore.hpp"
#include "runner/api/masking.hpp"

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

std::chrono::seconds explore_poll_backoff(uint32_t failures) {
    return std::chrono::seconds(uint64_t{1} << std::min<uint32_t>(failures, 5));
}

std::chrono::seconds explore_poll_wait(const ClientError& error, uint32_t failures) {
    if (auto wait = retry_after_wait(error, std::nullopt))
        return std::chrono::duration_cast<std::chrono::seconds>(*wait);
    return explore_poll_backoff(failures);
}

SendPace explore_poll_pace() {
    SendPace pace;
    pace.backoff = [](uint32_t failures, uint64_t) -> Clock::duration { return explore_poll_backoff(failures); };
    // The server holds the poll open, and one it held a second or more is
    // followed by the next at once. One it answered sooner is followed by
    // the same poll only once that second has passed, whatever the answer
    // brought: requests that take room change the body, and others (past
    // the limit, or for sessions held) come no faster than a poll a second.
    return pace;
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
    ServerSender sender(explore_poll_pace());
    for (;;) {
        co_await steps.sweep(service);
        ExplorePollBody body = explore_poll_body(*service);
        auto answer = co_await poll_explore(sender, service->client, service->token, std::move(body));
        if (auto* error = std::get_if<ClientError>(&answer)) {
            if (co_await stop_requested()) co_return;
            if (explore_poll_logs(sender.failures()))
                log::warn(kExploreTarget, "exploration poll: {}", TextMasker::of_result(error->text()));
            co_await Clock::sleep(sender.pause());
            continue;
        }
        auto& poll = std::get<ExplorePoll>(answer);
        if (service->relay) service->relay->apply_watch(std::move(poll.watch));
        for (auto& request : poll.requests) {
            auto op = runner::parse_explore_op(request.op);
            if ((op == runner::ExploreOp::Open || op == runner::ExploreOp::Try) &&
                !service->reserve(request.session)) {
                // Past what the runner offered: answered, never started.
                auto refuse = [](std::shared_ptr<ExploreService> service, Uuid id) -> asio::awaitable<void> {
                    // The runner's own words and its limit: nothing to mask.
                    MaskedAnswer refusal = MaskedAnswer::error(
                        TextMasker::cut(Secrets(), explore_limit_text(service->session_limit), kRefusalBound));
                    co_await post_explore_answer_retrying(*service, id, std::move(refusal));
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
