/*
 * Answers real requests with replies scripted by the test and records what arrived. An accept
 * thread starts a thread for each connection, which reads one request, stores it, calls the
 * current handler and writes the bytes of its Reply. One mutex guards the handler, the records,
 * the connection lists and the stop flag; the destructor sets that flag, wakes the threads and
 * joins them. The TLS servers take their files from TestCerts, made at first use.
 */
#pragma once
// HTTP and HTTPS servers for the request tests (Boost.Beast, one thread per
// connection), and test certificates made with the openssl command in a
// temporary folder: a CA, a server certificate for localhost, 127.0.0.1 and
// 127.0.0.2, and a client certificate.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace mendrel::test {

namespace fs = std::filesystem;

// Reads the file as bytes; one that cannot be opened gives an empty string.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Certificates made once per test program.
struct TestCerts {
    fs::path dir;
    fs::path ca, ca_key, server, server_key, client, client_key;

    // The local static is built by the first caller while others wait. If make throws, the next
    // call tries again.
    static const TestCerts& get() {
        static TestCerts certs = make();
        return certs;
    }

private:
    static void run(const std::string& cmd) {
        // The command's own output is dropped, so the exception text is what tells which step
        // failed.
        if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
    }
    static TestCerts make() {
        TestCerts c;
        // mkdtemp writes the final name over the Xs, so this has to be a writable array.
        char tmpl[] = "/tmp/mendrel-certs-XXXXXX";
        c.dir = mkdtemp(tmpl);
        auto p = [&](const char* n) { return (c.dir / n).string(); };
        c.ca = p("ca.pem");
        c.ca_key = p("ca.key");
        c.server = p("server.pem");
        c.server_key = p("server.key");
        c.client = p("client.pem");
        c.client_key = p("client.key");
        // With -nodes the keys have no passphrase, so loading them asks for nothing.
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run("openssl req -x509 " + ec + " -keyout " + p("ca.key") + " -out " + p("ca.pem") +
            " -days 3 -subj /CN=mendrel-test-ca");
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // openssl reads it.
        std::ofstream(p("server.ext")) << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2\n"
                                       << "extendedKeyUsage=serverAuth\n";
        std::ofstream(p("client.ext")) << "extendedKeyUsage=clientAuth\n";
        // Each party gets a new key and a signing request, which the CA made above then signs with
        // the party's extension file. For "server" that leaves server.key, server.csr and
        // server.pem.
        for (const char* who : {"server", "client"}) {
            std::string w = who;
            run("openssl req " + ec + " -keyout " + p((w + ".key").c_str()) + " -out " + p((w + ".csr").c_str()) +
                " -subj /CN=" + (w == "server" ? "localhost" : "mendrel-client"));
            run("openssl x509 -req -in " + p((w + ".csr").c_str()) + " -CA " + p("ca.pem") + " -CAkey " +
                p("ca.key") + " -CAcreateserial -days 3 -out " + p((w + ".pem").c_str()) + " -extfile " +
                p((w + ".ext").c_str()));
        }
        return c;
    }
};

struct SeenRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // lower-case names; repeats joined by ", "
    std::string body;
    std::string host;  // the Host header
};

// What the server sends back.
struct Reply {
    std::string raw;  // the whole answer (head and body) as bytes
    std::chrono::milliseconds delay{0};  // before anything is sent
    bool stall_after = false;  // keep the connection open without sending more
};

// The length is counted from the body, so plain(200, "ok") sends Content-Length: 2. Extra headers
// go out as given, ahead of the two added here. Connection: close fits the server, which reads one
// request per connection.
inline Reply plain(unsigned status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::string raw = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return Reply{raw};
}

inline Reply redirect(unsigned status, const std::string& location) {
    return plain(status, "moved", {{"Location", location}});
}

// Binds to port 0, so the system picks a free port, which port() and url() report. It is listening
// once constructed, so a client may connect right away.
class TestServer {
public:
    using Handler = std::function<Reply(const SeenRequest&)>;

    // `tls`: serve HTTPS with the test server certificate; `client_auth`:
    // require a client certificate from the test CA.
    explicit TestServer(std::string bind = "127.0.0.1", bool tls = false, bool client_auth = false)
        : bind_(bind), acceptor_(io_, {boost::asio::ip::make_address(bind), 0}) {
        if (tls) {
            const auto& c = TestCerts::get();
            ssl_ = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
            ssl_->use_certificate_chain_file(c.server.string());
            ssl_->use_private_key_file(c.server_key.string(), boost::asio::ssl::context::pem);
            if (client_auth) {
                ssl_->load_verify_file(c.ca.string());
                // Both flags are needed: verify_peer alone would still accept a client that sends
                // no certificate.
                ssl_->set_verify_mode(boost::asio::ssl::verify_peer | boost::asio::ssl::verify_fail_if_no_peer_cert);
            }
        }
        handler_ = [](const SeenRequest&) { return plain(200, "ok"); };
        // Started last, since its connections use the TLS context and the handler without waiting
        // for the constructor.
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~TestServer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        // Wakes the connections that are sitting out a delay or a stall.
        cv_.notify_all();
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket s(io_);
        // accept blocks, so this throwaway connection makes it return and see the stop flag.
        s.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
        std::vector<std::thread> conns;
        {
            std::lock_guard lock(mutex_);
            // With the accept thread joined the list can no longer grow, so the swap takes what
            // there is. The joins below run without the lock, because the connection threads need
            // it to finish.
            conns.swap(connections_);
            // Ends reads and writes still waiting on a client, which would otherwise hold up the
            // joins.
            for (auto& sock : sockets_) sock->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        }
        for (auto& t : conns) t.join();
    }

    // Applies to requests recorded from now on; one already past that point keeps the handler it
    // copied.
    void handle(Handler h) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(h);
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string url(const std::string& path = "/") const {
        return std::string(ssl_ ? "https" : "http") + "://" + bind_ + ":" + std::to_string(port()) + path;
    }
    std::vector<SeenRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    template <class Stream>
    void serve(Stream& stream) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buf;
        http::request<http::string_body> req;
        boost::system::error_code ec;
        http::read(stream, buf, req, ec);
        // A connection that ends before a whole request has come is not recorded.
        if (ec) return;
        SeenRequest seen;
        seen.method = std::string(req.method_string());
        seen.target = std::string(req.target());
        for (const auto& f : req) {
            std::string name(f.name_string());
            // The cast matters because tolower is undefined for negative values other than EOF.
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // The first value is kept and later ones are added to it: "Accept: a" and "Accept: b"
            // are stored as "a, b" under "accept".
            auto [it, fresh] = seen.headers.try_emplace(name, std::string(f.value()));
            if (!fresh) it->second += ", " + std::string(f.value());
        }
        seen.host = std::string(req[http::field::host]);
        seen.body = req.body();
        Handler h;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
            // Copied so that it runs without the lock and may call seen() or handle(). Connections
            // can run it at the same time, so state it shares needs guarding of its own.
            h = handler_;
        }
        Reply reply = h(seen);
        if (reply.delay.count() > 0) {
            std::unique_lock lock(mutex_);
            cv_.wait_for(lock, reply.delay, [this] { return stop_; });
        }
        // The bytes go out unchecked, so a test can send a broken or cut-off answer. A write error
        // is ignored.
        boost::asio::write(stream, boost::asio::buffer(reply.raw), ec);
        if (reply.stall_after) {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stop_; });
        }
    }

    void connection(std::shared_ptr<boost::asio::ip::tcp::socket> sock) {
        if (ssl_) {
            // The stream only refers to the socket, so the destructor's shutdown reaches TLS
            // connections too.
            boost::asio::ssl::stream<boost::asio::ip::tcp::socket&> stream(*sock, *ssl_);
            boost::system::error_code ec;
            stream.handshake(boost::asio::ssl::stream_base::server, ec);
            if (ec) {
                std::lock_guard lock(mutex_);
                handshake_failures_++;
                return;
            }
            serve(stream);
            stream.shutdown(ec);
        } else {
            serve(*sock);
            boost::system::error_code ec;
            // sockets_ holds the socket open until the server goes, so this shutdown is what shows
            // the client the end of the answer.
            sock->shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        }
    }

    void accept_loop() {
        for (;;) {
            auto sock = std::make_shared<boost::asio::ip::tcp::socket>(io_);
            boost::system::error_code ec;
            acceptor_.accept(*sock, ec);
            std::lock_guard lock(mutex_);
            // Tested before the error, so that a failed accept during shutdown also leaves the
            // loop.
            if (stop_) return;
            if (ec) continue;
            sockets_.push_back(sock);
            connections_.emplace_back([this, sock] { connection(sock); });
        }
    }

public:
    int handshake_failures() {
        std::lock_guard lock(mutex_);
        return handshake_failures_;
    }

private:
    std::string bind_;
    // Declared ahead of the acceptor and the sockets, which use it and so must be destroyed first.
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::unique_ptr<boost::asio::ssl::context> ssl_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    Handler handler_;
    std::vector<SeenRequest> seen_;
    std::vector<std::thread> connections_;
    std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
    int handshake_failures_ = 0;
    std::thread thread_;
};

}  // namespace mendrel::test
