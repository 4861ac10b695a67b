/*
 * Serves HTTP or HTTPS to tests from real sockets. One thread runs the io_context and accepts;
 * each connection then gets a thread of its own, which reads with blocking calls, records the
 * request, asks a handler for the reply and writes its raw bytes. The record, routes, counters and
 * connection list are shared under mutex_, and changed_ tells waiters of a new request or of the
 * stop. The public methods work on State, which must be stopped before it is destroyed so that its
 * threads are joined.
 */
#include "support/http_server.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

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

HttpReply plain(unsigned status, const std::string& body, const HttpHeaders& headers) {
    auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
    // This header makes closes() true for the reply, so the connection ends after it even when
    // keep_alive is set.
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return HttpReply{raw};
}

HttpReply html(const std::string& body, unsigned status, HttpHeaders headers) {
    headers.insert(headers.begin(), {"Content-Type", "text/html; charset=utf-8"});
    return plain(status, body, headers);
}

HttpReply redirect(unsigned status, const std::string& location) {
    return plain(status, "moved", {{"Location", location}});
}

struct HttpServer::State {
    struct Connection {
        std::shared_ptr<boost::asio::ip::tcp::socket> socket;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };

    // The acceptor binds and listens while the members are built, so a port in use throws from
    // here. The host must be a numeric address, since make_address does not resolve names.
    State(Handler fallback, Options options)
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
        // The first accept is queued before the thread starts, because run() returns at once when
        // the io_context has no work. The TLS context is ready by then, as serve_connection reads
        // it without a lock.
        accept();
        io_thread_ = std::thread([this] { io_.run(); });
    }

    // The order matters: the flag and the notify free threads waiting on changed_, closing the
    // acceptor lets run() end, and once the io thread is joined no new connection can be added. A
    // second call returns at once.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        changed_.notify_all();
        // The acceptor is closed on the io thread, which is the one that uses it.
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
        // The joins are done without mutex_, which the connection threads may still need to
        // finish.
        for (auto& c : open) c.thread.join();
    }

    size_t count_locked(const std::string& prefix) const {
        return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                 [&](const HttpRequest& r) { return r.path().starts_with(prefix); }));
    }

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            // A closed acceptor ends the chain of accepts. After any other error the next accept
            // is still queued, so one failed connection does not end the server.
            if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
            if (!ec) start(std::move(socket));
            accept();
        });
    }

    void start(boost::asio::ip::tcp::socket socket) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        // Counted before any TLS handshake, so connections whose handshake fails are included.
        ++accepted_;
        // Threads of ended connections are joined as new ones come.
        std::erase_if(connections_, [](Connection& c) {
            if (!c.done->load()) return false;
            c.thread.join();
            return true;
        });
        // The thread shares the socket and the flag rather than pointing into the Connection,
        // which moves when the vector grows or is cleaned up. The shared socket also lets stop()
        // shut it down from outside.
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
            // The socket stays open for as long as its Connection is in the list, so this shutdown
            // is what shows the client the end of the stream.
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
        // read_until may read beyond the blank line: end is the length of the head, and what
        // follows it in data is the start of the body.
        size_t end = boost::asio::read_until(stream, boost::asio::dynamic_buffer(data), "\r\n\r\n", ec);
        if (ec) return false;
        HttpRequest req;
        req.head = data.substr(0, end);
        http::request_parser<http::string_body> parser;
        // A body over 64 MiB makes the parser fail, and the request is then neither recorded nor
        // answered.
        parser.body_limit(64 * 1024 * 1024);
        parser.put(boost::asio::buffer(req.head), ec);
        if (ec && ec != http::error::need_more) return false;
        if (!parser.is_header_done()) return false;
        auto& message = parser.get();
        if (!parser.is_done()) {
            // Such a client holds its body back until it is told to go on, and the read below
            // would wait for it.
            if (message[http::field::expect] == "100-continue")
                boost::asio::write(stream, boost::asio::buffer(std::string("HTTP/1.1 100 Continue\r\n\r\n")), ec);
            // Body bytes that came with the head are given to http::read first, or they would be
            // missing. With 150 bytes read and a head of 120, the tail is 30.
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
            // Repeated headers are joined under the lower-case name: "X-A: 1" and "x-a: 2" give
            // "x-a" the value "1, 2". header_list keeps them apart.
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
            // The request is recorded before its handler runs, so a waiter may see it before the
            // reply is sent. The handler is copied and then called without the lock, so it may
            // itself use route() or requests().
            requests_.push_back(req);
            auto route = routes_.find(req.path());
            handler = route != routes_.end() ? route->second : fallback_;
        }
        changed_.notify_all();
        HttpReply reply = handler(req);
        if (reply.hang || reply.delay.count() > 0) {
            // Both waits are on changed_, so stop() cuts them short; a wake for another request
            // only checks stopped_ again. wait_for gives true when the server stopped, and the
            // reply is then dropped.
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
            // Ends when a write fails, because the client left or stop() shut the socket down, or
            // when stopped_ is seen between two chunks.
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
        // Another request is served only when the write succeeded and neither the request nor the
        // reply asks to close.
        if (ec || !message.keep_alive()) return false;
        return !closes(reply.raw);
    }

    // Whether an answer's head says "Connection: close".
    static bool closes(const std::string& raw) {
        // Only the head is searched, so the same words in a body do not count. The line break in
        // the search text keeps the match to the start of a header line.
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
    // Read back from the bound acceptor, so port 0 in the options becomes the port the system
    // chose. It must stay declared after acceptor_.
    uint16_t port_ = acceptor_.local_endpoint().port();
    std::unique_ptr<boost::asio::ssl::context> ssl_;
    std::thread io_thread_;
};

HttpServer::HttpServer(Options options)
    : HttpServer([](const HttpRequest&) { return plain(200, "ok"); }, std::move(options)) {}
HttpServer::HttpServer(Handler fallback, Options options)
    : state_(std::make_unique<State>(std::move(fallback), std::move(options))) {}
HttpServer::HttpServer(const HttpReply& reply, Options options)
    : HttpServer([reply](const HttpRequest&) { return reply; }, std::move(options)) {}
HttpServer::HttpServer(const std::string& page, Options options) : HttpServer(html(page), std::move(options)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::route(const std::string& path, Handler handler) {
    // A request whose handler was already looked up still gets the old one.
    std::lock_guard lock(state_->mutex_);
    state_->routes_[path] = std::move(handler);
}
void HttpServer::route(const std::string& path, HttpReply reply) {
    route(path, [reply](const HttpRequest&) { return reply; });
}
void HttpServer::fallback(Handler handler) {
    std::lock_guard lock(state_->mutex_);
    state_->fallback_ = std::move(handler);
}
void HttpServer::fallback(HttpReply reply) {
    fallback([reply](const HttpRequest&) { return reply; });
}

uint16_t HttpServer::port() const { return state_->port_; }
std::string HttpServer::base() const {
    const auto& o = state_->options_;
    return std::string(o.tls ? "https" : "http") + "://" + o.host + ":" + std::to_string(state_->port_);
}

std::vector<HttpRequest> HttpServer::requests() {
    std::lock_guard lock(state_->mutex_);
    return state_->requests_;
}
std::vector<std::string> HttpServer::heads() {
    std::lock_guard lock(state_->mutex_);
    std::vector<std::string> out;
    for (const auto& r : state_->requests_) out.push_back(r.head);
    return out;
}
size_t HttpServer::count(const std::string& prefix) {
    std::lock_guard lock(state_->mutex_);
    return state_->count_locked(prefix);
}
bool HttpServer::wait_request(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex_);
    // Requests recorded before the call count too, so this can return at once. The match is by
    // prefix: "/a" is also met by "/ab".
    return state_->changed_.wait_for(lock, timeout, [&] { return state_->count_locked(prefix) > 0; });
}
bool HttpServer::wait_requests(const std::function<bool(const std::vector<HttpRequest>&)>& seen,
                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex_);
    // The predicate runs with mutex_ held, so it must look at its argument alone: calling
    // requests() or count() from it would deadlock.
    return state_->changed_.wait_for(lock, timeout, [&] { return seen(state_->requests_); });
}
bool HttpServer::wait_count(const std::string& prefix, size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex_);
    return state_->changed_.wait_for(lock, timeout, [&] { return state_->count_locked(prefix) >= n; });
}
int HttpServer::connections_accepted() {
    std::lock_guard lock(state_->mutex_);
    return state_->accepted_;
}
int HttpServer::handshake_failures() {
    std::lock_guard lock(state_->mutex_);
    return state_->handshake_failures_;
}

void HttpServer::stop() { state_->stop(); }

}  // namespace mendrel::test
