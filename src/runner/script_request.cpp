/*
 * Carries script requests from senders to one receiver through a queue that both ends share, with
 * the receiver awaiting each request as a coroutine.
 */
#include "runner/script_request.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mendrel::runner {

bool RequestSender::send(ScriptRequest request) const {
    // A sender without a channel reports false, as for a request not delivered.
    if (!shared_) return false;
    return shared_->queue->push(std::move(request));
}

RequestReceiver::~RequestReceiver() { close(); }

void RequestReceiver::close() {
    if (!queue_) return;
    // Closed before draining: the other way round, a request pushed in between could stay queued.
    queue_->close();
    while (queue_->try_pop()) {
    }
}

boost::asio::awaitable<std::optional<ScriptRequest>> RequestReceiver::receive() const {
    // This copy keeps the queue alive while the coroutine is suspended, even if the receiver goes
    // away.
    auto queue = queue_;
    auto executor = co_await boost::asio::this_coro::executor;
    auto* q = &queue;
    auto* e = &executor;
    std::optional<ScriptRequest> request =
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::optional<ScriptRequest>)>(
            [q, e](auto handler) { (*q)->async_pop(*q, std::move(handler), *e); }, boost::asio::use_awaitable);
    co_return request;
}

std::pair<RequestSender, RequestReceiver> make_request_channel() {
    auto queue = std::make_shared<detail::QueueState<ScriptRequest>>();
    RequestSender sender;
    sender.shared_ = std::make_shared<RequestSender::Shared>(queue);
    return {std::move(sender), RequestReceiver(std::move(queue))};
}

}  // namespace mendrel::runner
