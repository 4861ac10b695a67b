#include "agent/explore/answer_post.hpp"

#include <algorithm>
#include <chrono>

#include "agent/api/listener_calls.hpp"
#include "agent/api/sender.hpp"
#include "agent/explore/explore_service.hpp"
#include "core/async_lock.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "runner/api/masking.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;

namespace {

// Answers in flight at once. A poll may bring thousands of requests
// answered together; each post in flight holds a connection and its body,
// so the rest wait their turn instead of opening a connection each, which
// the listener would reset and the runner keep idle long after.
constexpr size_t kAnswerPostsInFlight = 8;
const AsyncSemaphore& answer_posts() {
    static const AsyncSemaphore posts{kAnswerPostsInFlight};
    return posts;
}

bool refused(const ClientError& error) {
    const auto* status = std::get_if<ClientError::Status>(&error.kind);
    return status && status->status >= 400 && status->status <= 499 && status->status != 429;
}

}  // namespace

asio::awaitable<void> post_explore_answer_retrying(ApiClient client, std::string token, Uuid request,
                                                   MaskedAnswer answer) {
    const std::string id = request.text();
    // One answer's attempts: 1 s, 2 s, 4 s, ... apart, whatever the
    // server's Retry-After asks: an answer is worth little late.
    SendPace pace;
    pace.heeds_retry_after = false;
    pace.backoff = [](uint32_t failures, uint64_t) -> Clock::duration {
        return std::chrono::seconds(int64_t{1} << std::min<uint32_t>(failures - 1, 16));
    };
    ServerSender sender(std::move(pace));
    for (int attempt = 0; attempt < kExploreAnswerAttempts; ++attempt) {
        ExploreAnswerBody body{request, answer};
        CallResult<Done> sent;
        {
            // Held for the post alone, never across the wait between attempts.
            auto permit = co_await answer_posts().acquire();
            sent = co_await post_explore_answer(sender, client, token, std::move(body));
        }
        const auto* error = std::get_if<ClientError>(&sent);
        if (!error) co_return;
        if (refused(*error)) {
            log::event(log::Level::warn, kExploreTarget, TextMasker::of_result("exploration answer rejected: " + error->text()),
                       {log::id("request", request)});
            co_return;
        }
        log::event(log::Level::warn, kExploreTarget, TextMasker::of_result("exploration answer: " + error->text()),
                   {log::id("request", request)});
        // After the last attempt the answer is dropped at once.
        if (attempt + 1 == kExploreAnswerAttempts) co_return;
        co_await Clock::sleep(sender.pause());
    }
}

asio::awaitable<void> post_explore_answer_retrying(ExploreService& service, Uuid request, MaskedAnswer answer) {
    co_await post_explore_answer_retrying(service.client, service.token, request, std::move(answer));
}

}  // namespace mendrel::agent
