#pragma once
// The tests' HTTP server: listens on 127.0.0.1 (or another loopback
// address) at a port the system picks, serves every connection on a thread
// of its own, so an idle connection a browser opens ahead of use holds up
// nothing, answers by routes, records every request, and speaks TLS (with
// an optional client certificate) where a test needs it. Stopping wakes
// every connection, idle or held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
HttpReply plain(unsigned status, const std::string& body, const HttpHeaders& headers = {});

// A UTF-8 HTML page.
HttpReply html(const std::string& body, unsigned status = 200, HttpHeaders headers = {});

HttpReply redirect(unsigned status, const std::string& location);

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
    explicit HttpServer(Options options = {});
    // Every request no route takes goes to `fallback`.
    explicit HttpServer(Handler fallback, Options options = {});
    // Every request no route takes gets this answer, or this page.
    explicit HttpServer(const HttpReply& reply, Options options = {});
    explicit HttpServer(const std::string& page, Options options = {});

    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Answers requests whose path (the target without its query) is `path`.
    void route(const std::string& path, Handler handler);
    void route(const std::string& path, HttpReply reply);
    void fallback(Handler handler);
    void fallback(HttpReply reply);

    uint16_t port() const;
    std::string base() const;
    std::string url(const std::string& path = "/") const { return base() + path; }

    std::vector<HttpRequest> requests();
    std::vector<std::string> heads();
    // Requests whose path begins with the prefix.
    size_t count(const std::string& prefix);
    // Waits until a request for the prefix has come, at most `timeout`.
    bool wait_request(const std::string& prefix, std::chrono::milliseconds timeout);
    // Waits until `seen(requests)` holds, looked at on each request that
    // comes (and on stop), at most `timeout`.
    bool wait_requests(const std::function<bool(const std::vector<HttpRequest>&)>& seen,
                       std::chrono::milliseconds timeout);
    // Waits until at least `n` requests for the prefix have come.
    bool wait_count(const std::string& prefix, size_t n, std::chrono::milliseconds timeout);
    // Connections accepted so far.
    int connections_accepted();
    // TLS handshakes that failed (no or a wrong client certificate).
    int handshake_failures();

    // Ends every connection, also idle ones and answers held back, and
    // waits for their threads.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mendrel::test
