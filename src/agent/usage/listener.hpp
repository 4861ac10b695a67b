#pragma once
// The metrics port: plain HTTP on 127.0.0.1; every request, whatever its
// method or path, gets the last rendered metrics text, and the connection
// is then closed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "agent/usage/counters.hpp"
#include "core/duration.hpp"
#include "core/locked.hpp"

namespace mendrel::agent {

class UsageListener {
public:
    explicit UsageListener(boost::asio::ip::tcp::acceptor acceptor) : acceptor_(std::move(acceptor)) {}
    // Stops listening at once, from any thread: the port is free for a new
    // listener when this returns; the accept loop then ends.
    void close_now();
    bool closed() const { return closed_.get(); }
    uint16_t port() const { return port_; }
    boost::asio::ip::tcp::acceptor& acceptor() { return acceptor_; }

private:
    friend std::shared_ptr<UsageListener> bind_usage_listener(const boost::asio::any_io_executor&, uint16_t);
    boost::asio::ip::tcp::acceptor acceptor_;
    Locked<bool> closed_;  // set once, by the first close
    uint16_t port_ = 0;
};

// Binds 127.0.0.1:`port`; logs "serving usage counters", or the ERROR
// "usage listener on 127.0.0.1:{port}: {e}" and gives none.
std::shared_ptr<UsageListener> bind_usage_listener(const boost::asio::any_io_executor& executor, uint16_t port);

// Accepts until the listener is closed or the task aborted; each connection
// is answered by a task of its own with the text of its moment.
boost::asio::awaitable<void> usage_listener_task(std::shared_ptr<SharedUsageCounters> counters,
                                                 std::shared_ptr<UsageListener> listener);

boost::asio::awaitable<void> serve_usage_connection(boost::asio::ip::tcp::socket socket, std::string text);

}  // namespace mendrel::agent
