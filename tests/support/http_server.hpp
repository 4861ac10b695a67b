#pragma once
// The tests' HTTP server: listens on 127.0.0.1 (or another loopback
// address) at a port the system picks, serves every connection on a thread
// of its own, so an idle connection a browser opens ahead of use holds up
// nothing, answers by routes, records every request, and speaks TLS (with
// an optional client certificate) where a test needs it. Stopping wakes
// every connection, idle or held.

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "support/test_certs.hpp"

namespace mendrel::test {

struct HttpRequest {
    std::string head;    // the request line and header lines as they came, blank line included
    std::string method;
    std::string target;  // path and query, as sent
    std::map<std::string, std::string> headers;  // lower-case names; repeats joined by ", "
    std::vector<std::pair<std::string, std::string>> header_list;  // in order, names as sent
    std::string body;
    std::string host;  // the Host header
    std::chrono::steady_clock::time_point at;  // when the request had come whole

    // The target without its query.
    std::string path() const { return target.substr(0, target.find('?')); }
};

// What the server sends back.
struct HttpReply {
    std::string raw;                     // the whole answer, head and body, sent as it is
    std::chrono::milliseconds delay{0};  // before anything is sent
    bool hang = false;                   // nothing is sent until the server stops
    bool stall_after = false;            // after the answer, the connection stays open and silent
    bool close_unanswered = false;       // the connection is closed with nothing sent
    // After `raw` (a head without a length), body bytes follow without end
    // until the client goes away or the server stops.
    bool endless = false;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// An answer with its length that ends the connection.
inline HttpReply plain(unsigned status, const std::string& body, const HttpHeaders& headers = {}) {
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return HttpReply{raw};
}

// A UTF-8 HTML page.
inline HttpReply html(const std::string& body, unsigned status = 200, HttpHeaders headers = {}) {
    headers.insert(headers.begin(), {"Content-Type", "text/html; charset=utf-8"});
    return plain(status, body, headers);
}

inline HttpReply redirect(unsigned status, const std::string& location) {
    return plain(status, "moved", {{"Location", location}});
}

inline HttpReply raw_reply(std::string bytes) { return HttpReply{std::move(bytes)}; }

inline HttpReply hang_reply() {
    HttpReply r;
    r.hang = true;
    return r;
}

struct HttpServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;         // 0: the system picks one
    bool tls = false;          // HTTPS with the test server certificate
    bool client_auth = false;  // with tls: a client certificate from the test CA is required
    // Connections serve request after request until the client or an
    // answer's "Connection: close" ends them. Off, each connection serves
    // one request, so answers that end at the close stay whole.
    bool keep_alive = false;
};

class HttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    using Options = HttpServerOptions;

    // Answers "ok" to every request no route takes.
    explicit HttpServer(Options options = {})
        : HttpServer([](const HttpRequest&) { return plain(200, "ok"); }, std::move(options)) {}
    // Every request no route takes goes to `fallback`.
    explicit HttpServer(Handler fallback, Options options = {})
        : options_(std::move(options)),
          fallback_(std::move(fallback)),
          acceptor_(io_, {boost::asio::ip::make_address(options_.host), options_.port}) {
        if (options_.tls) {
            const auto& c = TestCerts::get();
            ssl_ = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
            ssl_->use_certificate_chain_file(c.server.string());
            ssl_->use_private_key_file(c.server_key.string(), boost::asio::ssl::context::pem);
            if (options_.client_auth) {
                ssl_->load_verify_file(c.ca.string());
                ssl_->set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
            }
        }
        accept();
        io_thread_ = std::thread([this] { io_.run(); });
    }
    // Every request no route takes gets this answer, or this page.
    explicit HttpServer(const HttpReply& reply, Options options = {})
        : HttpServer([reply](const HttpRequest&) { return reply; }, std::move(options)) {}
    explicit HttpServer(const std::string& page, Options options = {}) : HttpServer(html(page), std::move(options)) {}

    ~HttpServer() { stop(); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Answers requests whose path (the target without its query) is `path`.
    void route(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(handler);
    }
    void route(const std::string& path, HttpReply reply) {
        route(path, [reply](const HttpRequest&) { return reply; });
    }
    void fallback(Handler handler) {
        std::lock_guard lock(mutex_);
        fallback_ = std::move(handler);
    }
    void fallback(HttpReply reply) {
        fallback([reply](const HttpRequest&) { return reply; });
    }

    uint16_t port() const { return port_; }
    std::string base() const {
        return std::string(options_.tls ? "https" : "http") + "://" + options_.host + ":" + std::to_string(port_);
    }
    std::string url(const std::string& path = "/") const { return base() + path; }

    std::vector<HttpRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& r : requests_) out.push_back(r.head);
        return out;
    }
    // Requests whose path begins with the prefix.
    size_t count(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        return count_locked(prefix);
    }
    // Waits until a request for the prefix has come, at most `timeout`.
    bool wait_request(const std::string& prefix, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_locked(prefix) > 0; });
    }
    // Waits until `seen(requests)` holds, looked at on each request that
    // comes (and on stop), at most `timeout`.
    template <class Pred>
    bool wait_requests(Pred seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return seen(static_cast<const std::vector<HttpRequest>&>(requests_)); });
    }
    // Waits until at least `n` requests for the prefix have come.
    bool wait_count(const std::string& prefix, size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_locked(prefix) >= n; });
    }
    // Connections accepted so far.
    int connections_accepted() {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    // TLS handshakes that failed (no or a wrong client certificate).
    int handshake_failures() {
        std::lock_guard lock(mutex_);
        return handshake_failures_;
    }

    // Ends every connection, also idle ones and answers held back, and
    // waits for their threads.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        changed_.notify_all();
        boost::asio::dispatch(io_, [this] {
            boost::system::error_code ec;
            acceptor_.close(ec);
        });
        io_thread_.join();
        std::vector<Connection> open;
        {
            std::lock_guard lock(mutex_);
            open.swap(connections_);
            boost::system::error_code ec;
            // Shutting down wakes a thread blocked reading or writing.
            for (auto& c : open) c.socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        }
        for (auto& c : open) c.thread.join();
    }

private:
    struct Connection {
        std::shared_ptr<boost::asio::ip::tcp::socket> socket;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    size_t count_locked(const std::string& prefix) const {
        return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                 [&](const HttpRequest& r) { return r.path().starts_with(prefix); }));
    }

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
            if (!ec) start(std::move(socket));
            accept();
        });
    }

    void start(boost::asio::ip::tcp::socket socket) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        ++accepted_;
        // Threads of ended connections are joined as new ones come.
        std::erase_if(connections_, [](Connection& c) {
            if (!c.done->load()) return false;
            c.thread.join();
            return true;
        });
        Connection c{std::make_shared<boost::asio::ip::tcp::socket>(std::move(socket)),
                     std::make_shared<std::atomic<bool>>(false), {}};
        c.thread = std::thread([this, s = c.socket, done = c.done] {
            serve_connection(*s);
            done->store(true);
        });
        connections_.push_back(std::move(c));
    }

    void serve_connection(boost::asio::ip::tcp::socket& socket) {
        boost::system::error_code ec;
        if (!ssl_) {
            while (serve(socket) && options_.keep_alive) {
            }
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
            return;
        }
        boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(socket, *ssl_);
        stream.handshake(boost::asio::ssl::stream_base::server, ec);
        if (ec) {
            std::lock_guard lock(mutex_);
            ++handshake_failures_;
            return;
        }
        while (serve(stream) && options_.keep_alive) {
        }
        stream.shutdown(ec);
    }

    // Reads one request, records it and sends the answer its route gives;
    // true when the connection may serve another.
    template <class Stream>
    bool serve(Stream& stream) {
        namespace http = boost::beast::http;
        boost::system::error_code ec;
        std::string data;
        size_t end = boost::asio::read_until(stream, boost::asio::dynamic_buffer(data), "\r\n\r\n", ec);
        if (ec) return false;
        HttpRequest req;
        req.head = data.substr(0, end);
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        parser.put(boost::asio::buffer(req.head), ec);
        if (ec && ec != http::error::need_more) return false;
        if (!parser.is_header_done()) return false;
        auto& message = parser.get();
        if (!parser.is_done()) {
            if (message[http::field::expect] == "100-continue")
                boost::asio::write(stream, boost::asio::buffer(std::string("HTTP/1.1 100 Continue\r\n\r\n")), ec);
            boost::beast::flat_buffer rest;
            auto tail = data.size() - end;
            boost::asio::buffer_copy(rest.prepare(tail), boost::asio::buffer(data.data() + end, tail));
            rest.commit(tail);
            http::read(stream, rest, parser, ec);
            if (ec) return false;
        }
        req.method = std::string(message.method_string());
        req.target = std::string(message.target());
        for (const auto& f : message) {
            std::string name(f.name_string());
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            auto [it, fresh] = req.headers.try_emplace(name, std::string(f.value()));
            if (!fresh) it->second += ", " + std::string(f.value());
        }
        for (const auto& f : message) req.header_list.emplace_back(std::string(f.name_string()), std::string(f.value()));
        req.host = std::string(message[http::field::host]);
        req.at = std::chrono::steady_clock::now();
        req.body = message.body();
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(req);
            auto route = routes_.find(req.path());
            handler = route != routes_.end() ? route->second : fallback_;
        }
        changed_.notify_all();
        HttpReply reply = handler(req);
        if (reply.hang || reply.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            auto stopped = [this] { return stopped_; };
            if (reply.hang) {
                changed_.wait(lock, stopped);
                return false;
            }
            if (changed_.wait_for(lock, reply.delay, stopped)) return false;
        }
        if (reply.close_unanswered) return false;
        boost::asio::write(stream, boost::asio::buffer(reply.raw), ec);
        if (reply.endless) {
            const std::string chunk(16384, 'x');
            while (!ec) {
                {
                    std::lock_guard lock(mutex_);
                    if (stopped_) break;
                }
                boost::asio::write(stream, boost::asio::buffer(chunk), ec);
            }
            return false;
        }
        if (reply.stall_after) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopped_; });
            return false;
        }
        if (ec || !message.keep_alive()) return false;
        return !closes(reply.raw);
    }

    // Whether an answer's head says "Connection: close".
    static bool closes(const std::string& raw) {
        std::string head = raw.substr(0, raw.find("\r\n\r\n"));
        for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return head.find("\r\nconnection: close") != std::string::npos;
    }

    Options options_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    Handler fallback_;
    std::map<std::string, Handler> routes_;
    std::vector<HttpRequest> requests_;
    int handshake_failures_ = 0;
    int accepted_ = 0;
    std::vector<Connection> connections_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = acceptor_.local_endpoint().port();
    std::unique_ptr<boost::asio::ssl::context> ssl_;
    std::thread io_thread_;
};

}  // namespace mendrel::test
