/*
 * Carries script requests to the run through one shared queue, or straight into a callback on the
 * sending thread, and hands each answer back through the request's own reply slot.
 */
#include "runner/engines/script/request.hpp"

#include "core/channel.hpp"

namespace mendrel::runner {

void answer_request(ScriptRequest& request, ScriptReply reply) {
    // A slot already dropped has let its link go on: nothing is written.
    if (request.early && request.reply.valid()) request.early->send(reply);
    // The slot goes second: its waiter wakes on it and may then read what the early way wrote. The
    // reply is moved away here, so nothing can use it afterwards.
    request.reply.send(std::move(reply));
}

RequestSender RequestSender::direct(Direct direct) {
    RequestSender sender;
    sender.shared_ = std::make_shared<Shared>(std::move(direct));
    return sender;
}

bool RequestSender::send(ScriptRequest request) const {
    if (!shared_) return false;
    if (shared_->direct) return shared_->direct(std::move(request));
    return shared_->queue->push(std::move(request));
}

RequestReceiver::~RequestReceiver() { close(); }

void RequestReceiver::close() {
    // A moved-from receiver holds no queue, so destroying it leaves the channel open.
    if (!queue_) return;
    queue_->close();
    while (queue_->try_pop()) {
    }
}

boost::asio::awaitable<std::optional<ScriptRequest>> RequestReceiver::receive() const {
    return mendrel::detail::receive_from(queue_);
}

std::pair<RequestSender, RequestReceiver> make_request_channel() {
    auto queue = std::make_shared<detail::QueueState<ScriptRequest>>();
    RequestSender sender;
    sender.shared_ = std::make_shared<RequestSender::Shared>(queue);
    return {std::move(sender), RequestReceiver(std::move(queue))};
}

}  // namespace mendrel::runner
