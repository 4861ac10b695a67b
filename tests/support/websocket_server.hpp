#pragma once
// A WebSocket server for one client: listens on 127.0.0.1 at a port the
// system picks, accepts one connection on a thread of its own, runs the
// test's `talk` on it, then reads until the client closes. The destructor
// closes the listener (so a client that never came ends the wait) and joins.

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket.hpp>

namespace mendrel::test {

class OneSocketServer {
public:
    using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    // Runs once the handshake is done. A failure is left in `ec`; the
    // server then stops without waiting for the close.
    using Talk = std::function<void(Socket& ws, boost::system::error_code& ec)>;

    explicit OneSocketServer(Talk talk);
    ~OneSocketServer();
    OneSocketServer(const OneSocketServer&) = delete;
    OneSocketServer& operator=(const OneSocketServer&) = delete;

    uint16_t port() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mendrel::test
