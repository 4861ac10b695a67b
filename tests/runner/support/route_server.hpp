#pragma once
// An HTTP server on 127.0.0.1 for the page tests that serves each
// connection on a thread of its own, so one slow answer holds up nothing
// else. A handler gets the request head and gives the whole answer, or
// none to keep the request hanging until the server stops.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace mendrel::test {

inline std::string http_answer(const std::string& body, const std::string& status = "200 OK",
                               const std::string& extra_headers = "", const std::string& type = "text/html") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra_headers + "Connection: close\r\n\r\n" + body;
}

// The path of a request head ("GET /a?b HTTP/1.1" gives "/a?b").
inline std::string request_path(const std::string& head) {
    auto sp = head.find(' ');
    auto sp2 = head.find(' ', sp + 1);
    return sp == std::string::npos || sp2 == std::string::npos ? std::string() : head.substr(sp + 1, sp2 - sp - 1);
}

class RouteServer {
public:
    using Handler = std::function<std::optional<std::string>(const std::string& head)>;

    explicit RouteServer(Handler handler)
        : handler_(std::move(handler)), acceptor_(ctx_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~RouteServer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        released_.notify_all();
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket s(ctx_);
        s.connect({boost::asio::ip::make_address("127.0.0.1"), port()}, ec);
        accept_thread_.join();
        {
            std::lock_guard lock(mutex_);
            // Shutting down wakes a thread still reading an idle connection
            // (the browser opens some ahead of use).
            for (auto& c : sockets_) c->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        }
        for (auto& t : threads_) t.join();
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }
    // Request heads whose path begins with the prefix.
    size_t count(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        return count_locked(prefix);
    }
    // Waits until a request for the prefix has come, at most `timeout`.
    bool wait_request(const std::string& prefix, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, timeout, [&] { return count_locked(prefix) > 0; });
    }

private:
    size_t count_locked(const std::string& prefix) {
        size_t n = 0;
        for (auto& h : heads_)
            if (request_path(h).starts_with(prefix)) ++n;
        return n;
    }
    void accept_loop() {
        for (;;) {
            auto s = std::make_shared<boost::asio::ip::tcp::socket>(ctx_);
            boost::system::error_code ec;
            acceptor_.accept(*s, ec);
            std::lock_guard lock(mutex_);
            if (stop_) return;
            if (ec) continue;
            sockets_.push_back(s);
            threads_.emplace_back([this, s] { serve(*s); });
        }
    }
    void serve(boost::asio::ip::tcp::socket& s) {
        boost::system::error_code ec;
        boost::asio::streambuf buf;
        boost::asio::read_until(s, buf, "\r\n\r\n", ec);
        if (ec) return;
        std::string head(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_begin(buf.data()) + buf.size());
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
        arrived_.notify_all();
        auto answer = handler_(head);
        if (!answer) {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [&] { return stop_; });
            return;
        }
        boost::asio::write(s, boost::asio::buffer(*answer), ec);
        s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    }

    Handler handler_;
    boost::asio::io_context ctx_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable arrived_;
    bool stop_ = false;
    std::vector<std::string> heads_;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
    std::vector<std::thread> threads_;
    std::thread accept_thread_;
};

}  // namespace mendrel::test
