#pragma once
// A browser played by the test: the connection's commands come to a queue
// as the texts its pipe would carry, and the test hands in the browser's
// messages, and their end, as the pipe reader would.

#include <memory>
#include <string>

#include "core/channel.hpp"
#include "core/json.hpp"
#include "runner/engines/cdp/connection.hpp"

namespace mendrel::test {

class StandInBrowser {
public:
    StandInBrowser();

    const std::shared_ptr<runner::CdpConnection>& connection() const { return connection_; }
    // The command texts written so far, in order, without the NUL byte.
    Channel<std::string>& commands() const { return queue_->texts; }
    // One message of the browser, routed on the calling thread.
    void deliver(json::Json message) const { inbound_.deliver(std::move(message)); }
    // The browser's messages end, as when its pipe closes.
    void end() const { inbound_.end(); }

private:
    struct Queue final : runner::CdpCommandSink {
        Channel<std::string> texts;
        bool write(std::string text) override { return texts.send(std::move(text)); }
    };
    explicit StandInBrowser(std::shared_ptr<Queue> queue);
    StandInBrowser(std::shared_ptr<Queue> queue, runner::CdpConnection::Built built);

    std::shared_ptr<Queue> queue_;
    std::shared_ptr<runner::CdpConnection> connection_;
    runner::CdpInbound inbound_;
};

}  // namespace mendrel::test
