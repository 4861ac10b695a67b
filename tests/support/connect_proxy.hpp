#pragma once
// A CONNECT proxy for tests on 127.0.0.1: each tunnel request is recorded
// and joined to its target, bytes pumped both ways by a thread per
// direction. Requests of any other method are recorded and refused with
// 502. Stopping closes every socket and joins every thread, so no tunnel
// outlives its test.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace mendrel::test {

class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy() { stop(); }
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The request lines received, such as "CONNECT 127.0.0.1:4433 HTTP/1.1".
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    void stop();

private:
    using Socket = boost::asio::ip::tcp::socket;

    std::shared_ptr<Socket> track(Socket s);
    void accept_loop();
    static void pump(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to);
    void tunnel(std::shared_ptr<Socket> client);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::mutex mutex_;
    bool stopped_ = false;
    std::vector<std::shared_ptr<Socket>> sockets_;
    std::vector<std::thread> threads_;
    std::vector<std::string> requests_;
    std::thread accept_thread_;
};

}  // namespace mendrel::test
