#include "runner/engines/cdp/batch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/channel.hpp"
#include "core/locked.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;

std::vector<CdpCommand> on_session(std::vector<CdpCommand> commands, const std::string& session) {
    for (auto& c : commands) c.session = session;
    return commands;
}

asio::awaitable<std::vector<CdpResult>> send_batch(std::shared_ptr<CdpConnection> connection,
                                                   std::vector<CdpCommand> commands) {
    if (commands.empty()) co_return std::vector<CdpResult>{};
    struct Shared {
        std::vector<CdpResult> results;
        Locked<size_t> left;  // commands not answered yet
        Channel<bool> done;
    };
    auto shared = std::make_shared<Shared>();
    shared->results.resize(commands.size());
    shared->left.set(commands.size());
    // A strand runs the spawned sends in the order they were posted; each
    // queues its text before its first real suspension, so the commands
    // reach the pipe in list order.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    for (size_t i = 0; i < commands.size(); ++i) {
        auto& c = commands[i];
        asio::co_spawn(strand, connection->send(c.method, std::move(c.params), std::move(c.session)),
                       [shared, i](std::exception_ptr, CdpResult r) {
                           shared->results[i] = std::move(r);
                           if (shared->left.with([](size_t& n) { return --n; }) == 0) shared->done.send(true);
                       });
    }
    co_await shared->done.receive();
    if (shared->left.get() != 0) co_return std::vector<CdpResult>(shared->results.size());  // cancelled
    co_return std::move(shared->results);
}

}  // namespace mendrel::runner
