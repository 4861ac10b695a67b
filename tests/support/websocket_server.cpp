#include "support/websocket_server.hpp"

#include <thread>

#include <boost/beast/core/flat_buffer.hpp>

namespace mendrel::test {

namespace asio = boost::asio;

struct OneSocketServer::State {
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor{ctx, {asio::ip::make_address("127.0.0.1"), 0}};
    uint16_t port = acceptor.local_endpoint().port();
    std::thread thread;
};

OneSocketServer::OneSocketServer(Talk talk) : state_(std::make_unique<State>()) {
    state_->thread = std::thread([state = state_.get(), talk = std::move(talk)] {
        boost::system::error_code ec;
        asio::ip::tcp::socket socket(state->ctx);
        state->acceptor.accept(socket, ec);
        if (ec) return;
        Socket ws(std::move(socket));
        ws.accept(ec);
        if (ec) return;
        talk(ws, ec);
        if (ec) return;
        boost::beast::flat_buffer buffer;
        ws.read(buffer, ec);  // ends with the client's close
    });
}

OneSocketServer::~OneSocketServer() {
    boost::system::error_code ec;
    state_->acceptor.close(ec);
    state_->thread.join();
}

uint16_t OneSocketServer::port() const { return state_->port; }

}  // namespace mendrel::test
