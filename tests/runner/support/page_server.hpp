/*
 * Serves HTTP over loopback from one background thread, which accepts a connection, reads the
 * request head, answers and closes before it takes the next. The constructor binds the socket and
 * starts the thread; the destructor stops and joins it. The handler and the recorded heads are
 * shared between that thread and the test, under one mutex.
 */
#pragma once
// A tiny HTTP server on 127.0.0.1 for the tests: answers every request with
// one fixed page (or the text of a handler) and records the request heads.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace mendrel::test {

class PageServer {
public:
    using Handler = std::function<std::string(const std::string& head)>;

    // Port 0 lets the system pick a free port, which port() reports. The handler is set before the
    // thread starts, so the loop finds one from its first request.
    explicit PageServer(std::string body = "<html><head><title>hello</title></head><body>hello</body></html>")
        : acceptor_(ctx_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        handler_ = [body](const std::string&) {
            return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body;
        };
        thread_ = std::thread([this] { loop(); });
    }
    ~PageServer() {
        // Set before the connection below, so that the accept it wakes sees the flag and the loop
        // ends instead of reading a request.
        stop_ = true;
        boost::system::error_code ec;
        // Wake the accept with a connection of our own.
        boost::asio::ip::tcp::socket s(ctx_);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port()}, ec);
        thread_.join();
    }
    // The handler returns the complete response, status line and headers included.
    void set_handler(Handler h) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(h);
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    void loop() {
        while (!stop_) {
            boost::system::error_code ec;
            boost::asio::ip::tcp::socket s(ctx_);
            acceptor_.accept(s, ec);
            if (ec || stop_) continue;
            boost::asio::streambuf buf;
            boost::asio::read_until(s, buf, "\r\n\r\n", ec);
            if (ec) continue;
            // read_until may read past the blank line, so this can also hold the start of a
            // request body.
            std::string head(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_begin(buf.data()) + buf.size());
            Handler h;
            {
                std::lock_guard lock(mutex_);
                heads_.push_back(head);
                // Copied so that it runs outside the lock: a handler may call heads() or
                // set_handler() without a deadlock.
                h = handler_;
            }
            boost::asio::write(s, boost::asio::buffer(h(head)), ec);
            s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        }
    }

    boost::asio::io_context ctx_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::mutex mutex_;
    Handler handler_;
    std::vector<std::string> heads_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace mendrel::test
