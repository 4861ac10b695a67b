#include "agent/usage/listener.hpp"

#include <array>
#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "platform/sockets.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {
constexpr std::string_view kTarget = "mendrel_agent::usage";
}

void UsageListener::close_now() {
    if (closed_.with([](bool& closed) { return std::exchange(closed, true); })) return;
    // Shutting a listening socket down takes it out of the listening state
    // at once (the accept under way fails), without racing the accept loop
    // over the descriptor; the loop closes it when it ends.
    platform::shut_down_socket(acceptor_.native_handle());
}

std::shared_ptr<UsageListener> bind_usage_listener(const asio::any_io_executor& executor, uint16_t port) {
    const std::string addr = fmt::format("127.0.0.1:{}", port);
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        log::error(kTarget, "usage listener on {}: {}", OwnText(addr), OwnText(ec.message()));
        return nullptr;
    }
    log::event(log::Level::info, kTarget, "serving usage counters", {log::word("addr", addr)});
    auto listener = std::make_shared<UsageListener>(std::move(acceptor));
    listener->port_ = listener->acceptor_.local_endpoint(ec).port();
    return listener;
}

asio::awaitable<void> usage_listener_task(std::shared_ptr<SharedUsageCounters> counters,
                                          std::shared_ptr<UsageListener> listener) {
    struct CloseAtEnd {
        std::shared_ptr<UsageListener> l;
        ~CloseAtEnd() {
            l->close_now();
            boost::system::error_code ec;
            l->acceptor().close(ec);
        }
    } close_at_end{listener};
    while (!listener->closed()) {
        auto [ec, socket] = co_await listener->acceptor().async_accept(asio::as_tuple(asio::use_awaitable));
        if (listener->closed()) break;
        if (ec) continue;  // a failed accept is dropped
        std::string text = counters->with([](const UsageCounters& c) { return c.text; });
        auto ex = socket.get_executor();
        asio::co_spawn(ex, serve_usage_connection(std::move(socket), std::move(text)), log_task_failure);
    }
}

asio::awaitable<void> serve_usage_connection(tcp::socket socket, std::string text) {
    std::array<char, 1024> buffer;
    // One read, whatever it brings; a silent client waits 5 seconds.
    co_await (socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable)) ||
              Clock::sleep(std::chrono::seconds(5)));
    const std::string header = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: {}\r\n"
        "Connection: close\r\n\r\n",
        text.size());
    co_await asio::async_write(socket, asio::buffer(header), asio::as_tuple(asio::use_awaitable));
    co_await asio::async_write(socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
}

}  // namespace mendrel::agent
