#include "runner/script_request.hpp"

namespace mendrel::runner {

bool RequestSender::send(ScriptRequest request) const {
    if (!shared_) return false;
    return shared_->channel.send(std::move(request));
}

RequestReceiver::~RequestReceiver() { close(); }

void RequestReceiver::close() {
    if (!channel_) return;
    channel_->close();
    while (channel_->try_receive()) {
    }
}

std::pair<RequestSender, RequestReceiver> make_request_channel() {
    RequestSender sender;
    sender.shared_ = std::make_shared<RequestSender::Shared>();
    RequestReceiver receiver(sender.shared_->channel);
    return {std::move(sender), std::move(receiver)};
}

}  // namespace mendrel::runner
