// The guard proxy over real connections: admission by account, allowed and
// refused hosts, CONNECT tunnels, absolute-URL requests and the upstream
// proxy; and its small texts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "support/log_capture.hpp"
#include "core/clock.hpp"
#include "core/web_url.hpp"
#include "platform/process.hpp"
#include "runner/engines/proxy/guard_request.hpp"
#include "runner/support/browser_support.hpp"
#include "support/http_server.hpp"

namespace mendrel::runner {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// The port is checked strictly and the rest loosely. An empty, signless non-numeric or too large
// port fails the whole text, "+80" is read as 80, and text after a closing bracket is ignored. An
// empty host is accepted here, so refusing it is left to the host check.
TEST(GuardTexts, ParseAuthority) {
    struct Case {
        const char* text;
        uint16_t def;
        // Empty when the text must be rejected as a whole, which is different from falling back to
        // the default port.
        std::optional<std::pair<std::string, uint16_t>> want;
    };
    const Case cases[] = {
        {"example.org:8443", 443, std::pair<std::string, uint16_t>{"example.org", 8443}},
        {"example.org", 443, std::pair<std::string, uint16_t>{"example.org", 443}},
        {"[::1]:9000", 443, std::pair<std::string, uint16_t>{"::1", 9000}},
        {"[::1]", 80, std::pair<std::string, uint16_t>{"::1", 80}},
        {"[::1]x", 80, std::pair<std::string, uint16_t>{"::1", 80}},
        {"[::1", 443, std::nullopt},
        {"host:", 443, std::nullopt},
        {"host:+", 443, std::nullopt},
        {"host:-", 443, std::nullopt},
        {"host:-1", 443, std::nullopt},
        {"host:65536", 443, std::nullopt},
        {"host:8a", 443, std::nullopt},
        {"host:+80", 443, std::pair<std::string, uint16_t>{"host", 80}},
        {":443", 80, std::pair<std::string, uint16_t>{"", 443}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_authority(c.text, c.def), c.want) << c.text;
    // The way back puts the brackets on again, without which the port could not be told from the
    // address.
    EXPECT_EQ(authority_text("::1", 443), "[::1]:443");
    EXPECT_EQ(authority_text("example.org", 80), "example.org:80");
}

// Here the host comes as a request may carry it, with a port, brackets or blanks, and is reduced
// before the comparison: "[::1]:80" meets the entry "::1".
TEST(GuardTexts, HostAllowed) {
    std::vector<std::string> allowed = {"example.com", "*.example.org"};
    EXPECT_TRUE(host_allowed(allowed, "example.com"));
    EXPECT_TRUE(host_allowed(allowed, " EXAMPLE.com. "));
    EXPECT_TRUE(host_allowed(allowed, "example.com:8080"));
    EXPECT_TRUE(host_allowed(allowed, "a.b.example.org"));
    EXPECT_FALSE(host_allowed(allowed, "example.org"));
    EXPECT_FALSE(host_allowed(allowed, "badexample.org"));
    EXPECT_FALSE(host_allowed(allowed, ""));
    EXPECT_FALSE(host_allowed(allowed, "..."));
    EXPECT_TRUE(host_allowed({"::1"}, "[::1]:80"));
}

// A null result means a direct connection. The second argument selects the https or the http
// upstream, and the bypass list can still overrule the choice.
TEST(GuardTexts, UpstreamChoiceAndBypass) {
    ProxySettings s = ProxySettings::direct();
    EXPECT_EQ(s.proxy_for("example.org", true), nullptr);
    // With an upstream for one scheme only, the other stays direct; there is no falling back from
    // one to the other.
    s.https = ProxyEndpoint{"proxy", 3128, std::nullopt};
    EXPECT_EQ(s.proxy_for("example.org", false), nullptr);  // no http upstream
    ASSERT_NE(s.proxy_for("example.org", true), nullptr);
    // Loopback hosts stay direct although this test adds no bypass entry. It covers the name, the
    // IPv4 range beyond its first address, and IPv6.
    EXPECT_EQ(s.proxy_for("localhost", true), nullptr);
    EXPECT_EQ(s.proxy_for("127.9.9.9", true), nullptr);
    EXPECT_EQ(s.proxy_for("::1", true), nullptr);
    struct Case {
        const char* entry;
        const char* host;
        bool direct;
    };
    const Case cases[] = {
        {" Example.ORG. ", "example.org", true}, {" Example.ORG. ", "EXAMPLE.org.", true},
        {" Example.ORG. ", "shop.example.org", true}, {" Example.ORG. ", "badexample.org", false},
        {"*.example.org", "example.org", true}, {".example.org", "x.example.org", true},
        {"*", "anything", true}, {"*.", "anything", true},
        {"10.0.0.0/8", "10.1.2.3", true}, {"10.0.0.0/8", "11.0.0.1", false},
        {"10.0.0.0/8", "ten.example.org", false}, {"10.0.0.0/33", "10.1.2.3", false},
        {"10.0.0.0/x", "10.1.2.3", false}, {"::/0", "2001:db8::1", true},
        {"::/0", "10.1.2.3", false}, {"0.0.0.0/0", "10.1.2.3", true},
        {"[::1]", "::1", true}, {"127.0.0.1", "localhost.example", false},
    };
    for (const auto& c : cases) {
        // New settings for each row, so that an earlier entry cannot decide a later one.
        ProxySettings t;
        t.bypass = {c.entry};
        t.https = ProxyEndpoint{"proxy", 3128, std::nullopt};
        EXPECT_EQ(t.proxy_for(c.host, true) == nullptr, c.direct) << c.entry << " / " << c.host;
    }
}

// The sizes count the closing newline, so losing it would fail the test as surely as a change of
// wording.
TEST(GuardTexts, FixedAnswers) {
    auto res = refuse_host("blocked.test", "CONNECT");
    EXPECT_EQ(res.result_int(), 403u);
    EXPECT_EQ(res.body().size(), 58u);
    EXPECT_EQ(res.body(), "blocked by the host guard: the host is outside allowHosts\n");
    EXPECT_EQ(text_response(502, kUnreachableBody).body().size(), 30u);
}

// A page names any host; the guard's line about it shows it masked with the
// run's secrets, in the case the page wrote it and as the browser lowers it.
TEST(GuardTexts, ARefusedHostIsLoggedMaskedWithTheRunsSecrets) {
    // Must exist before the refusals below, or their log lines would not be captured.
    mendrel::test::LogCapture logs("debug");
    const Secrets secrets(Secrets::Table{{"k", "Zq6hX3xV7gB2xS4y"}});
    refuse_host("Zq6hX3xV7gB2xS4y.example", "a request", secrets);
    refuse_host("zq8vk2mw7xr4pl9t.example", "CONNECT", secrets);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        // The mask replaces the secret part of the host and leaves the rest, so the line still
        // tells which site was asked for.
        EXPECT_NE(line.find("host=<secret:k>.example"), std::string::npos) << line;
        // Looking for a fragment from the middle also catches a value that was masked in part.
        EXPECT_EQ(line.find("8vK2mW"), std::string::npos) << line;
        EXPECT_EQ(line.find("8vk2mw"), std::string::npos) << line;
    }
}

// A blocking client of the proxy.
struct Client {
    // Declared before the socket, which is built on it and has to be destroyed first.
    asio::io_context io;
    tcp::socket socket{io};
    // A connection that fails throws, so a test cannot go on with a client that is not connected.
    explicit Client(uint16_t port) { socket.connect({asio::ip::make_address("127.0.0.1"), port}); }
    void send(const std::string& text) { asio::write(socket, asio::buffer(text)); }
    // Reads one answer. Pass true after a HEAD request: such an answer may announce a length that
    // no body follows, and the parser would wait for it.
    http::response<http::string_body> response(bool head = false) {
        boost::beast::flat_buffer buf;
        http::response_parser<http::string_body> p;
        p.skip(head);
        http::read(socket, buf, p);
        // The read may take in bytes beyond the answer. They are kept for read_exactly and rest;
        // the next call of response starts with a buffer of its own and does not look at them.
        leftover.assign(static_cast<const char*>(buf.data().data()), buf.size());
        return p.release();
    }
    // Takes kept bytes first and blocks for the remainder: with 5 kept and 9 wanted, 4 are read
    // from the socket. If the proxy closes before that, the read throws.
    std::string read_exactly(size_t n) {
        std::string out = leftover.substr(0, n);
        leftover.erase(0, out.size());
        if (out.size() < n) {
            std::string more(n - out.size(), '\0');
            asio::read(socket, asio::buffer(more));
            out += more;
        }
        return out;
    }
    // Everything until the proxy closes.
    std::string rest() {
        std::string out = leftover;
        boost::system::error_code ec;
        std::array<char, 4096> buf;
        for (;;) {
            size_t n = socket.read_some(asio::buffer(buf), ec);
            // Appended before the error is looked at, so bytes that arrive along with the end are
            // not lost. A reset ends the reading just as an orderly close does.
            out.append(buf.data(), n);
            if (ec) break;
        }
        return out;
    }
    std::string leftover;
};

// A TCP server that hands each connection to a function, one at a time.
class RawServer {
public:
    using Fn = std::function<void(tcp::socket&)>;
    // Port 0 lets the system choose, and port() reads the choice back. The function runs on the
    // server's own thread, so what it shares with the test needs care, and one that blocks holds
    // up both the next connection and the destructor.
    explicit RawServer(Fn fn) : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), fn_(std::move(fn)) {
        thread_ = std::thread([this] {
            for (;;) {
                tcp::socket s(io_);
                boost::system::error_code ec;
                acceptor_.accept(s, ec);
                // The flag is looked at after accept, because the destructor wakes this call with
                // a connection that must not reach the function.
                if (ec || stop_) return;
                // The socket lives for one turn of the loop, so returning from the function closes
                // the connection. An exception that escaped it would end the whole process, as it
                // would leave a thread.
                fn_(s);
            }
        });
    }
    // The order matters: the flag is set first, then a connection wakes the blocked accept, and
    // then the thread is joined. Connecting before the flag is set could hand the wake-up to the
    // function.
    ~RawServer() {
        stop_ = true;
        tcp::socket s(io_);
        boost::system::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), port()}, ec);
        thread_.join();
    }
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string head;

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    Fn fn_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Returns the head with its blank line. Reading up to a delimiter may take in more than that, so
// just the head is consumed and the remainder stays in the buffer, where echo picks it up.
std::string read_head(tcp::socket& s, asio::streambuf& buf) {
    asio::read_until(s, buf, "\r\n\r\n");
    std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    // The four characters of the blank line belong to the head.
    auto end = all.find("\r\n\r\n") + 4;
    buf.consume(end);
    return all.substr(0, end);
}

// Sends back what was read along with the head, then whatever arrives, until the peer closes.
// Without the first step, tunnel bytes that came together with the head would vanish.
void echo(tcp::socket& s, asio::streambuf& buf) {
    boost::system::error_code ec;
    if (buf.size()) asio::write(s, buf.data(), ec);
    std::array<char, 1024> b;
    for (;;) {
        size_t n = s.read_some(asio::buffer(b), ec);
        if (ec) return;
        asio::write(s, asio::buffer(b.data(), n), ec);
    }
}

// Holds one guard proxy at a time on a runtime of its own; a test calls start before it uses
// port().
class GuardProxyTest : public ::testing::Test {
protected:
    // The last argument switches the account rule: false admits processes of the test's own
    // account, true the local service account and this process.
    void start(ProxySettings upstream = ProxySettings::direct(), bool local_service = false) {
        // The loopback address serves the direct tests, which need a real far side. The .test
        // names serve the upstream tests, where the name is passed on, and the refusals.
        auto hosts = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"127.0.0.1", "allowed.test", "*.example.test"});
        proxy = rt.run(start_guard_proxy(hosts, std::make_shared<const ProxySettings>(std::move(upstream)), local_service));
    }
    uint16_t port() const { return proxy->addr().port(); }

    // Declared before the proxy, so it is destroyed after it and the proxy still has its runtime
    // while it shuts down.
    test::Runtime rt{2};
    std::unique_ptr<GuardProxy> proxy;
};

// One browser connection carries three requests, which shows that the guard keeps it open between
// answers and reads the next head at the right place.
TEST_F(GuardProxyTest, ForwardsAbsoluteRequestsOfAllowedHostsInOriginForm) {
    start();
    test::HttpServer server(test::raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello page"));
    Client c(port());
    std::string base = server.base();
    // The target is an absolute URL, as a browser sends it to a proxy. The two proxy fields are
    // meant for the guard and must not reach the site.
    c.send("GET " + base + "/path?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n"
           "Proxy-Authorization: Basic secret\r\nX-Mixed-Case: v\r\n\r\n");
    auto res = c.response();
    EXPECT_EQ(res.result_int(), 200u);
    EXPECT_EQ(res.body(), "hello page");
    auto heads = server.heads();
    ASSERT_EQ(heads.size(), 1u);
    // The site sees a path, as it would without a proxy in between.
    EXPECT_EQ(heads[0].rfind("GET /path?q=1 HTTP/1.1\r\n", 0), 0u) << heads[0];
    EXPECT_NE(heads[0].find("X-Mixed-Case: v\r\n"), std::string::npos);
    // Leaving out the first letter catches both spellings, "Proxy-" and "proxy-", for either of
    // the two fields.
    EXPECT_EQ(heads[0].find("roxy-"), std::string::npos);
    // The same browser connection carries the next request; no path gives "/".
    // A site's answer never bears the guard's mark, even one it forged.
    server.fallback(test::raw_reply("HTTP/1.1 404 Not Found\r\nX-Far: 1\r\nX-Mendrel-Guard: unreachable\r\n"
                                    "x-mendrel-guard-cause: forged\r\nContent-Length: 4\r\n\r\nnope"));
    c.send("GET " + base + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto second = c.response();
    EXPECT_EQ(second.result_int(), 404u);
    EXPECT_EQ(second.body(), "nope");
    EXPECT_EQ(second["X-Far"], "1");
    // The run takes these fields as the guard's word, so a site that sends them must not be able
    // to pass its own error off as a refusal.
    EXPECT_EQ(second.count(kGuardMarkHeader), 0u);
    EXPECT_EQ(second.count(kGuardCauseHeader), 0u);
    EXPECT_EQ(server.heads().at(1).rfind("GET / HTTP/1.1\r\n", 0), 0u);
    // A request body is passed on.
    server.fallback([](const test::HttpRequest& r) { return test::plain(200, r.body); });
    c.send("POST " + base + "/form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nabcde");
    auto posted = c.response();
    EXPECT_EQ(posted.result_int(), 200u);
    EXPECT_EQ(posted.body(), "abcde");
}

// Order counts as well as the result. The request with port 99999 names a host that is not
// allowed, yet it is answered 400 and not 403, since a malformed authority is rejected before the
// host is compared. The name example.test is refused because the list holds just its wildcard.
TEST_F(GuardProxyTest, RefusesFormsAndHostsBeforeAnyConnection) {
    start();
    struct Case {
        std::string request;
        unsigned status;
        std::string body;
    };
    const Case cases[] = {
        {"GET http://blocked.test/ HTTP/1.1\r\nHost: blocked.test\r\n\r\n", 403, std::string(kBlockedBody)},
        {"CONNECT blocked.test:443 HTTP/1.1\r\nHost: blocked.test:443\r\n\r\n", 403, std::string(kBlockedBody)},
        {"GET http://example.test/ HTTP/1.1\r\nHost: example.test\r\n\r\n", 403, std::string(kBlockedBody)},
        {"GET /only/a/path HTTP/1.1\r\nHost: x\r\n\r\n", 400, "only CONNECT and absolute http:// requests\n"},
        {"GET https://allowed.test/ HTTP/1.1\r\nHost: x\r\n\r\n", 400, "only CONNECT and absolute http:// requests\n"},
        {"GET http://blocked.test:99999/ HTTP/1.1\r\nHost: x\r\n\r\n", 400, "bad host\n"},
        {"CONNECT allowed.test:https HTTP/1.1\r\nHost: x\r\n\r\n", 400, "CONNECT needs host:port\n"},
    };
    Client c(port());  // one connection serves them all
    for (const auto& k : cases) {
        // A refusal leaves the connection usable, or the second request of the loop would already
        // fail.
        c.send(k.request);
        auto res = c.response();
        EXPECT_EQ(res.result_int(), k.status) << k.request;
        EXPECT_EQ(res.body(), k.body) << k.request;
        // The guard's refusals of a host bear its mark; its other answers
        // (malformed requests) none.
        EXPECT_EQ(std::string(res[kGuardMarkHeader]), k.status == 403 ? std::string(kGuardBlocked) : "") << k.request;
    }
    // The refused tunnel is noted for the run, with the host and port the
    // browser asked for.
    EXPECT_EQ(proxy->tunnel_notes()->since(0, "blocked.test", 443), (GuardAnswer{GuardAnswer::Kind::Blocked, {}}));
    // The port is part of the key, so a note about one port says nothing about its neighbour.
    EXPECT_EQ(proxy->tunnel_notes()->since(0, "blocked.test", 444), std::nullopt);
}

// Covers the life of a tunnel: opened, refused by the far side, and still working after the proxy
// object is gone.
TEST_F(GuardProxyTest, ConnectOpensATunnelToAnAllowedHost) {
    start();
    RawServer echo_server([](tcp::socket& s) {
        asio::streambuf none;
        echo(s, none);
    });
    Client c(port());
    c.send("CONNECT 127.0.0.1:" + std::to_string(echo_server.port()) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // 15 characters of status line and 4 of line ends make 19. The bytes are read raw because an
    // answer without a length would keep an HTTP parser waiting for the end of the connection.
    EXPECT_EQ(c.read_exactly(19), "HTTP/1.1 200 OK\r\n\r\n");
    c.send("through the tunnel");
    EXPECT_EQ(c.read_exactly(18), "through the tunnel");

    // An allowed host nobody listens on: the port stays bound (and never
    // listens) for the whole test, so no other server can be handed it.
    asio::io_context closed_io;
    tcp::socket closed(closed_io);
    closed.open(tcp::v4());
    closed.bind({asio::ip::make_address("127.0.0.1"), 0});
    const uint16_t closed_port = closed.local_endpoint().port();
    Client d(port());
    // Taken before the request, so that the lookup below starts at this tunnel's note and finds
    // nothing older.
    const uint64_t before = proxy->tunnel_notes()->next_seq();
    d.send("CONNECT 127.0.0.1:" + std::to_string(closed_port) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    auto res = d.response();
    EXPECT_EQ(res.result_int(), 502u);
    EXPECT_EQ(res.body(), kUnreachableBody);
    // Marked with its cause, and noted for the run: the browser never shows
    // a tunnel's answer.
    EXPECT_EQ(std::string(res[kGuardMarkHeader]), kGuardUnreachable);
    EXPECT_EQ(std::string(res[kGuardCauseHeader]), "Connection refused");
    const GuardAnswer refused{GuardAnswer::Kind::Unreachable, "Connection refused"};
    EXPECT_EQ(proxy->tunnel_notes()->since(before, "127.0.0.1", closed_port), refused);
    // A lookup that starts after the latest note finds nothing, so an old failure is not taken for
    // one of a later step.
    EXPECT_EQ(proxy->tunnel_notes()->since(proxy->tunnel_notes()->next_seq(), "127.0.0.1", closed_port),
              std::nullopt);

    // Dropping the proxy stops new connections; the tunnel goes on.
    proxy.reset();
    c.send("still");
    EXPECT_EQ(c.read_exactly(5), "still");
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    // The listener may close a little after the reset returns, so connecting is retried up to 100
    // times, 10 milliseconds apart, until it fails.
    for (int i = 0; i < 100; ++i) {
        // The port comes from the old client, since the proxy that port() would ask is gone.
        s.connect({asio::ip::make_address("127.0.0.1"), d.socket.remote_endpoint().port()}, ec);
        if (ec) break;
        // A closed socket is opened anew by the next connect; one that is still connected could
        // not be used again.
        s.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ec);
}

// An address is connected to without a name lookup; one whose listener
// takes no more connections (its queue is full, and it never accepts) is
// waited for until the limit and answered 502.
TEST_F(GuardProxyTest, AnAddressThatTakesNoConnectionTimesOut) {
    test::LogCapture sink("debug");
    start();
    asio::io_context io;
    tcp::acceptor full(io);
    full.open(tcp::v4());
    full.bind({asio::ip::make_address("127.0.0.1"), 0});
    // The smallest queue the system offers, so that a single waiting connection is enough to fill
    // it.
    full.listen(0);
    const std::string target = "127.0.0.1:" + std::to_string(full.local_endpoint().port());
    tcp::socket first(io);
    first.connect(full.local_endpoint());  // fills the queue

    // Switched before the request is sent, so that the guard's wait is measured by the test clock
    // from its start.
    Clock::use_test_time();
    Client c(port());
    c.send("CONNECT " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // Waits until one sleeper is registered and then moves the clock. Moving it earlier would
    // leave the guard's limit still ahead, and the answer would not come. The 31 seconds pass at
    // once, not in real time.
    ASSERT_TRUE(Clock::advance_when_sleeping(1, std::chrono::seconds(31)));
    auto res = c.response();
    EXPECT_EQ(res.result_int(), 502u);
    EXPECT_EQ(res.body(), kUnreachableBody);
    auto lines = sink.lines();
    // A timeout leaves exactly one line, which names the address that was tried.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("guard proxy: connecting to " + target + " timed out"), std::string::npos) << lines[0];
}

// The upstream plays three parts by what it is sent: it opens a tunnel, refuses one, or answers a
// plain request. The recorded heads show what the guard makes of the browser's request.
TEST_F(GuardProxyTest, TunnelsAndRequestsGoThroughTheUpstreamProxy) {
    // Written on the server's thread and read here after the matching answer has arrived.
    std::string connect_head, plain_head;
    RawServer upstream([&](tcp::socket& s) {
        asio::streambuf buf;
        std::string head = read_head(s, buf);
        if (head.rfind("CONNECT", 0) == 0) {
            connect_head = head;
            // Returning closes the connection, so the guard gets a refusal with no body and no
            // tunnel.
            if (head.find("refuse.example.test") != std::string::npos) {
                asio::write(s, asio::buffer(std::string("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")));
                return;
            }
            // The first tunnel bytes come in the same packet as the head.
            asio::write(s, asio::buffer(std::string("HTTP/1.0 200 Connection established\r\n\r\nEARLY")));
            // The buffer is handed on because it may already hold tunnel bytes read along with the
            // head.
            echo(s, buf);
        } else {
            plain_head = head;
            asio::write(s, asio::buffer(std::string("HTTP/1.1 500 Oops\r\nContent-Length: 3\r\n\r\nbad")));
        }
    });
    ProxySettings settings = ProxySettings::direct();
    settings.https = ProxyEndpoint{"127.0.0.1", upstream.port(), "Basic dTpw"};
    settings.http = settings.https;
    start(settings);

    Client c(port());
    // Sent without a port, so the head recorded below shows the default of 443 filled in.
    c.send("CONNECT allowed.test HTTP/1.1\r\nHost: allowed.test:443\r\n\r\n");
    // The guard answers in its own words: the upstream's HTTP/1.0 line and its phrase are not
    // passed on.
    EXPECT_EQ(c.read_exactly(19), "HTTP/1.1 200 OK\r\n\r\n");
    // These bytes reached the guard together with the upstream's head. They must come out of the
    // tunnel first, neither lost nor taken for part of the answer.
    EXPECT_EQ(c.read_exactly(5), "EARLY");
    c.send("ping");
    EXPECT_EQ(c.read_exactly(4), "ping");
    EXPECT_EQ(connect_head,
              "CONNECT allowed.test:443 HTTP/1.1\r\nHost: allowed.test:443\r\nProxy-Authorization: Basic dTpw\r\n\r\n");
    // Ends the echo loop. The server handles one connection at a time, so the next client would
    // wait for good while this tunnel stayed open.
    c.socket.close();

    Client refused(port());
    refused.send("CONNECT refuse.example.test:443 HTTP/1.1\r\nHost: x\r\n\r\n");
    // The upstream's 407 becomes 502: asking for proxy credentials is a matter between the guard
    // and its upstream, which the browser could not settle.
    EXPECT_EQ(refused.response().result_int(), 502u);

    Client plain(port());
    plain.send("GET http://allowed.test/x?y HTTP/1.1\r\nHost: allowed.test\r\nProxy-Authorization: Basic browser\r\n\r\n");
    auto res = plain.response();
    // For a plain request the answer is passed on as it is, even an error, since it may be the
    // site's own.
    EXPECT_EQ(res.result_int(), 500u);
    EXPECT_EQ(res.body(), "bad");
    // Towards an upstream the target remains an absolute URL, unlike the path form a site is sent
    // directly.
    EXPECT_EQ(plain_head.rfind("GET http://allowed.test/x?y HTTP/1.1\r\n", 0), 0u) << plain_head;
    EXPECT_NE(plain_head.find("proxy-authorization: Basic dTpw\r\n"), std::string::npos) << plain_head;
    // The browser's own proxy credentials are dropped and those of the settings put in their
    // place.
    EXPECT_EQ(plain_head.find("browser"), std::string::npos);
}

// Three ways to spoil the exchange, one after the other: a head that does not end, a status line
// without a status, and silence. They give the browser the same 502 and differ in the log.
TEST_F(GuardProxyTest, UpstreamProxiesThatFailTheConnectExchange) {
    test::LogCapture sink("debug");

    // Set by the test and read on the server's thread.
    std::atomic<int> mode{0};
    std::promise<void> asked;  // the silent upstream has the CONNECT
    RawServer upstream([&](tcp::socket& s) {
        asio::streambuf buf;
        read_head(s, buf);
        boost::system::error_code ec;
        if (mode == 0) {
            // Header lines without end.
            asio::write(s, asio::buffer("HTTP/1.1 200 OK\r\n" + std::string(20000, 'x')), ec);
            std::array<char, 16> b;
            // Waits for the guard to hang up, so that the oversized head ends the exchange and not
            // a close from this side.
            s.read_some(asio::buffer(b), ec);
        } else if (mode == 1) {
            asio::write(s, asio::buffer(std::string("HTTP/1.1\r\n\r\n")), ec);
        } else {
            // A promise can be fulfilled once, so this mode must serve a single connection.
            asked.set_value();
            std::array<char, 16> b;
            s.read_some(asio::buffer(b), ec);  // never answers
        }
    });
    ProxySettings settings = ProxySettings::direct();
    settings.https = ProxyEndpoint{"127.0.0.1", upstream.port(), std::nullopt};
    start(settings);

    auto connect = [&] {
        Client c(port());
        c.send("CONNECT allowed.test:443 HTTP/1.1\r\nHost: x\r\n\r\n");
        return c.response();
    };
    EXPECT_EQ(connect().result_int(), 502u);
    mode = 1;
    EXPECT_EQ(connect().result_int(), 502u);
    mode = 2;
    // The test clock starts here, since the first two exchanges end without a timeout.
    Clock::use_test_time();
    Client c(port());
    c.send("CONNECT allowed.test:443 HTTP/1.1\r\nHost: x\r\n\r\n");
    // Once the upstream has the CONNECT, the guard is past connecting, so the sleeper found next
    // is the wait for the answer and not the one for the connection.
    asked.get_future().wait();
    // The proxy now waits for the answer, and for that wait's limit.
    ASSERT_TRUE(Clock::advance_when_sleeping(1, std::chrono::seconds(31)));
    EXPECT_EQ(c.response().result_int(), 502u);

    auto lines = sink.lines();
    // One line for each failure, in the order of the modes.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("guard proxy: upstream proxy closed the connection host=allowed.test port=443"),
              std::string::npos) << lines[0];
    // The two blanks after "with" enclose the status, which is empty here because the upstream
    // sent none.
    EXPECT_NE(lines[1].find("guard proxy: upstream proxy answered CONNECT allowed.test:443 with  host="),
              std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("guard proxy: upstream proxy did not answer CONNECT host=allowed.test"), std::string::npos)
        << lines[2];
}

// Dropping the proxy must end a request that is still waiting for its site, in contrast to an open
// tunnel, which outlives it.
TEST_F(GuardProxyTest, DroppingTheProxyEndsConnectionsMidRequest) {
    start();
    // Declared before the server, whose function refers to it until its thread has been joined.
    std::atomic<bool> release{false};
    RawServer silent([&](tcp::socket& s) {
        asio::streambuf buf;
        read_head(s, buf);
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Short connections leave no handles behind but the last ones.
    for (int i = 0; i < 5; ++i) {
        Client c(port());
        c.send("GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        // Reading to the end makes sure that the guard has finished with this connection before
        // the next one is opened.
        c.rest();
    }
    Client waiting(port());
    waiting.send("GET http://127.0.0.1:" + std::to_string(silent.port()) + "/ HTTP/1.1\r\nHost: x\r\n\r\n");
    // Gives the request time to get through the guard to the silent server, so that the reset
    // finds it under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The bound allows for the waiting connection and one finished handle not yet cleared; with
    // the five earlier ones kept it would be six.
    EXPECT_LE(proxy->connection_handles(), 2u);
    proxy.reset();
    EXPECT_EQ(waiting.rest(), "");  // closed without an answer
    // Lets the server's function return. Its destructor joins the thread and would otherwise wait
    // without end.
    release = true;
}

// One request on a fresh connection; the answer's status and body.
std::pair<unsigned, std::string> exchange(uint16_t port, const std::string& request) {
    Client c(port);
    boost::system::error_code ec;
    // The error is ignored because the guard may answer an oversized head and stop reading before
    // everything is written. What counts is the answer, read next.
    asio::write(c.socket, asio::buffer(request), ec);
    auto res = c.response();
    return {res.result_int(), res.body()};
}

// The size is that of the field's value alone; the name, the colon and the line end come on top of
// it.
std::string big_header_request(const std::string& url, const std::string& host, const std::string& name,
                               size_t size) {
    return "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n" + name + ": " + std::string(size, 'v') +
           "\r\n\r\n";
}

// A field larger than the HTTP layer holds, or a head larger than the bound,
// is answered 431 before anything else is looked at, and the proxy serves on.
TEST_F(GuardProxyTest, OversizedHeadsAreAnswered431AndTheProxyGoesOn) {
    test::HttpServer far("far side");
    // Proves that an oversized head is stopped at the guard: it must still be zero after the
    // refusals.
    std::atomic<int> upstream_requests{0};
    RawServer upstream([&](tcp::socket& s) {
        asio::streambuf buf;
        boost::system::error_code ec;
        // The form that reports errors is used because a throw on the server's thread would end
        // the process. A connection that closes before its head is complete is not counted.
        asio::read_until(s, buf, "\r\n\r\n", ec);
        if (ec) return;
        ++upstream_requests;
        asio::write(s, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nupstream")), ec);
    });
    const std::string too_large = "request header fields too large\n";
    std::string many_fields = "GET http://allowed.test/ HTTP/1.1\r\nHost: allowed.test\r\n";
    // No field is large by itself, but 300 of about 1000 bytes come to some 300 KB, so this tests
    // the bound on the whole head.
    for (int i = 0; i < 300; ++i) many_fields += "X-F" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    many_fields += "\r\n";
    // The direct round comes first, so the upstream's counter is still zero when the second round
    // checks it.
    for (bool through_upstream : {false, true}) {
        SCOPED_TRACE(through_upstream ? "upstream" : "direct");
        ProxySettings settings = ProxySettings::direct();
        if (through_upstream) settings.http = ProxyEndpoint{"127.0.0.1", upstream.port(), std::nullopt};
        proxy.reset();
        start(settings);
        const std::string url = through_upstream ? "http://allowed.test/" : far.url("/");
        const std::string host = through_upstream ? "allowed.test" : "127.0.0.1";
        EXPECT_EQ(exchange(port(), big_header_request(url, host, "X-Big", 65534)),
                  std::make_pair(431u, too_large));
        // The host check comes after the head is read whole.
        EXPECT_EQ(exchange(port(), big_header_request("http://blocked.test/", "blocked.test", "Cookie", 70000)),
                  std::make_pair(431u, too_large));
        EXPECT_EQ(exchange(port(), many_fields), std::make_pair(431u, too_large));
        // 60 * 1024 = 61440 bytes still fit: the request gets as far as the host check and is
        // answered 403 instead of 431.
        EXPECT_EQ(exchange(port(), big_header_request("http://blocked.test/", "blocked.test", "X-Edge", 60 * 1024)),
                  std::make_pair(403u, std::string(kBlockedBody)));
        // Looked at before the closing request of the round, which does reach the upstream.
        EXPECT_EQ(upstream_requests.load(), 0);
        // A chunk trailer is a field too.
        {
            Client c(port());
            boost::system::error_code ec;
            asio::write(c.socket,
                        asio::buffer("POST " + url + " HTTP/1.1\r\nHost: " + host +
                                     "\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-Trailer: " +
                                     std::string(70000, 't') + "\r\n\r\n"),
                        ec);
            // The answer is left open here; it is enough that the connection comes to an end.
            c.rest();
        }
        // An ordinary request shows that the proxy has survived all of the above.
        EXPECT_EQ(exchange(port(), "GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"),
                  std::make_pair(200u, std::string(through_upstream ? "upstream" : "far side")));
    }
}

// The upstream proxy, not the guard, opens the connection to the target; it
// must be sent a target that names the host that was checked, however a URL
// parser reads it.
TEST_F(GuardProxyTest, TheUpstreamProxyIsSentOnlyTheCheckedHost) {
    test::HttpServer allowed_far("allowed far side");
    // Bound to the second loopback address, so that a target that resolves to it would be served
    // and noticed.
    test::HttpServer forbidden("forbidden far side", test::HttpServerOptions{"127.0.0.2"});
    std::mutex mutex;
    std::vector<std::string> heads, hosts;
    // Reads each target as browsers do and forwards it there: allowed.test
    // is the allowed server, an IP address is taken as it is.
    RawServer upstream([&](tcp::socket& s) {
        asio::streambuf buf;
        boost::system::error_code ec;
        // The upstream stands for a real one: it follows the target as a URL parser reads it, so a
        // disagreement with the guard's reading would bring it to the forbidden server.
        std::string head = read_head(s, buf);
        std::string target = head.substr(head.find(' ') + 1);
        target = target.substr(0, target.find(' '));
        auto parsed = url::parse_web_url(target);
        auto* u = std::get_if<url::WebUrl>(&parsed);
        {
            // Recorded before the early returns below, so a target that cannot be parsed shows up
            // in the lists too. The block ends the lock before the slow network part.
            std::lock_guard lock(mutex);
            heads.push_back(head);
            hosts.push_back(u && u->host ? *u->host : "(unparsed)");
        }
        if (!u || !u->host) return;
        tcp::endpoint to;
        if (*u->host == "allowed.test") {
            to = {asio::ip::make_address("127.0.0.1"), allowed_far.port()};
        } else {
            std::string h = *u->host;
            // The URL host carries brackets around an IPv6 address, which make_address does not
            // accept.
            if (h.starts_with('[')) h = h.substr(1, h.size() - 2);
            auto addr = asio::ip::make_address(h, ec);
            if (ec) return;
            to = {addr, u->port.value_or(80)};
        }
        tcp::socket far(s.get_executor());
        far.connect(to, ec);
        if (ec) return;
        std::string path;
        // Joins the path from its parsed segments; the query is left out, as the far server needs
        // none.
        for (auto& seg : u->path) path += "/" + seg;
        asio::write(far, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), ec);
        boost::beast::flat_buffer fb;
        http::response<http::string_body> res;
        http::read(far, fb, res, ec);
        if (!ec) http::write(s, res, ec);
    });
    ProxySettings settings = ProxySettings::direct();
    settings.http = ProxyEndpoint{"127.0.0.1", upstream.port(), std::nullopt};
    start(settings);
    const std::string fp = std::to_string(forbidden.port());
    // In these targets the allowed name is a decoy in the user information, stands behind a
    // backslash that a URL parser takes for a slash, or has text after its bracket. The Host
    // header names an allowed host throughout, which must not rescue them.
    for (const std::string& target : std::vector<std::string>{"http://[allowed.test]@127.0.0.2:" + fp + "/x",
                                     "http://[ALLOWED.TEST.]@127.0.0.2:" + fp + "/x",
                                     "http://allowed.test@127.0.0.2:" + fp + "/x",
                                     "http://127.0.0.2\\.x.example.test/", "http://[allowed.test]x/"}) {
        EXPECT_EQ(exchange(port(), "GET " + target + " HTTP/1.1\r\nHost: allowed.test\r\n\r\n"),
                  std::make_pair(400u, std::string("bad host\n")))
            << target;
    }
    // Checked before the good requests, so that a hit can be laid to the refused targets.
    EXPECT_TRUE(forbidden.heads().empty());
    // An allowed target leaves rebuilt, its Host header naming the same.
    EXPECT_EQ(exchange(port(), "GET http://allowed.test/p?q#f HTTP/1.1\r\nHost: 127.0.0.2:" + fp + "\r\n\r\n"),
              std::make_pair(200u, std::string("allowed far side")));
    // Brackets around a name are taken off before it is sent on, the port is kept, and an empty
    // path becomes "/" ahead of the query.
    EXPECT_EQ(exchange(port(), "GET http://[allowed.test]:8080?q HTTP/1.1\r\nHost: x\r\n\r\n"),
              std::make_pair(200u, std::string("allowed far side")));
    // The server's thread is still there, so the lists are read under their lock.
    std::lock_guard lock(mutex);
    // Two heads for seven requests: the five refused ones did not get to the upstream.
    ASSERT_EQ(heads.size(), 2u);
    // The fragment is gone, as it is not part of what a client sends.
    EXPECT_EQ(heads[0].rfind("GET http://allowed.test/p?q HTTP/1.1\r\n", 0), 0u) << heads[0];
    EXPECT_NE(heads[0].find("\r\nHost: allowed.test\r\n"), std::string::npos) << heads[0];
    // The browser's Host value named the forbidden server and must not survive in the rebuilt
    // head.
    EXPECT_EQ(heads[0].find("127.0.0.2"), std::string::npos) << heads[0];
    EXPECT_EQ(heads[1].rfind("GET http://allowed.test:8080/?q HTTP/1.1\r\n", 0), 0u) << heads[1];
    EXPECT_NE(heads[1].find("\r\nHost: allowed.test:8080\r\n"), std::string::npos) << heads[1];
    for (const auto& h : hosts) EXPECT_EQ(h, "allowed.test");
}

// Where the child's socket is bound before it connects to the guard.
enum class ClientEnd {
    Any,                   // a port the system picks on 127.0.0.1
    SecondLoopback,        // 127.0.0.2 on the guard's own port
    MappedSecondLoopback,  // an IPv6 socket on ::ffff:127.0.0.2, the guard's own port
};

// Connects from a forked child, optionally as another account, sends a
// request and reports what came back: 0 nothing at all, 1 an HTTP answer.
int answer_seen_by_child(uint16_t port, std::optional<uid_t> as, ClientEnd end = ClientEnd::Any) {
    // The child keeps to socket calls and _exit, since a fork of a process with several threads
    // may have copied locks held by threads that do not exist in the child.
    pid_t pid = ::fork();
    if (pid == 0) {
        // Comes before the socket is created, so that the socket belongs to the new account. The
        // raw call changes the calling thread, the child's only one, without the C library's
        // coordination between threads. It needs the privilege to change accounts, and without
        // that the child exits with 9.
        if (as && ::syscall(SYS_setuid, *as) != 0) ::_exit(9);
        int fd = ::socket(end == ClientEnd::MappedSecondLoopback ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        // Bound to the same ends again and again: the end of each connection
        // is a reset, which leaves nothing waiting on the ends.
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        if (end == ClientEnd::MappedSecondLoopback) {
            // A socket restricted to IPv6 could not use mapped IPv4 addresses, so the restriction
            // is lifted before the bind.
            int off = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 local{};
            local.sin6_family = AF_INET6;
            local.sin6_port = htons(port);
            ::inet_pton(AF_INET6, "::ffff:127.0.0.2", &local.sin6_addr);
            // Exit codes from 8 upwards mean that the attempt did not come about: 8 for
            // connecting, 9 for the account, 10 for the bind.
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ::_exit(10);
            sockaddr_in6 addr{};
            addr.sin6_family = AF_INET6;
            addr.sin6_port = htons(port);
            ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &addr.sin6_addr);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(8);
        } else {
            if (end == ClientEnd::SecondLoopback) {
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_port = htons(port);
                // The sum is made in host order and converted afterwards: one past the first
                // loopback address is 127.0.0.2.
                local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ::_exit(10);
            }
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(8);
        }
        // A blocked host draws a 403 from the guard itself, so being served can be told from being
        // cut off without a far server.
        const char req[] = "GET http://blocked.test/ HTTP/1.1\r\nHost: blocked.test\r\n\r\n";
        (void)::write(fd, req, sizeof req - 1);
        char buf[64];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // The status line up to the code is 12 characters, well within the buffer. Other bytes
        // exit with 6 and other read errors with 7, so neither passes for an answer or a silent
        // close.
        if (n > 0 && std::string_view(buf, static_cast<size_t>(n)).rfind("HTTP/1.1 403", 0) == 0) ::_exit(1);
        // Closed unanswered: end of stream, or a reset for the unread request.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) ::_exit(0);
        ::_exit(n > 0 ? 6 : 7);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for a child ended by a signal, a value that no exit code can take.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the same request from several sides: another process of this account, a process of a second
// account, and this process itself.
TEST_F(GuardProxyTest, AdmitsOnlyTheAgentsOwnAccount) {
    test::LogCapture sink;
    start();
    auto nobody = platform::local_service_account();
    ASSERT_TRUE(nobody);
    // The checks below mean something only if the two accounts differ.
    ASSERT_NE(nobody->first, ::geteuid());
    EXPECT_EQ(answer_seen_by_child(port(), std::nullopt), 1);  // another process, same account
    EXPECT_EQ(answer_seen_by_child(port(), nobody->first), 0);  // another account: closed unanswered
    auto lines = sink.lines();
    // The admitted connection leaves no line at this level, so the one line belongs to the
    // refusal.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("mdr_runner::proxy: guard proxy: refused a connection of another account's process "
                            "(the runner and its browser connect) peer=127.0.0.1:"),
              std::string::npos)
        << lines[0];

    // With the browser as the stand-in service account, only that account
    // and the agent itself are served.
    proxy.reset();
    start(ProxySettings::direct(), true);
    EXPECT_EQ(answer_seen_by_child(port(), nobody->first), 1);
    // The account is the test's own, but the process is another one. In this mode that is no
    // longer enough, while the client below, inside this process, is served.
    EXPECT_EQ(answer_seen_by_child(port(), std::nullopt), 0);
    Client own(port());
    own.send("GET http://blocked.test/ HTTP/1.1\r\nHost: blocked.test\r\n\r\n");
    EXPECT_EQ(own.response().result_int(), 403u);
}

// A client of another account that binds a second loopback address on the
// guard's own port makes a connection whose two ports equal those of the
// guard's accepted socket; the guard must still find the client's socket.
TEST_F(GuardProxyTest, AnotherAccountOnTheGuardsOwnPortIsRefused) {
    test::LogCapture sink;
    start();
    auto nobody = platform::local_service_account();
    ASSERT_TRUE(nobody);
    // The repetition shows that a connection on the same pair of ends is judged afresh. Two
    // refusals in each of five rounds make the ten lines counted below.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(answer_seen_by_child(port(), nobody->first, ClientEnd::MappedSecondLoopback), 0) << i;
        EXPECT_EQ(answer_seen_by_child(port(), nobody->first, ClientEnd::SecondLoopback), 0) << i;
    }
    auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 10u);
    // The first refusal came from the IPv6 socket, and its peer is still written as a plain IPv4
    // address.
    EXPECT_NE(lines[0].find("peer=127.0.0.2:" + std::to_string(port())), std::string::npos) << lines[0];
    // The agent's own account on the same kind of socket is still served.
    EXPECT_EQ(answer_seen_by_child(port(), std::nullopt, ClientEnd::MappedSecondLoopback), 1);
    // Served for this account, which shows that the refusals above came from the account and not
    // from the unusual address.
    EXPECT_EQ(answer_seen_by_child(port(), std::nullopt, ClientEnd::SecondLoopback), 1);
}

// The mark as the run reads it from a DevTools response's headers: names in
// any case; only the guard's two words count.
TEST(GuardAnswer, TheMarkIsReadFromTheHeadersAndCausesStayPrintable) {
    // A missing cause gives an empty string, while a missing or unknown mark, or headers that are
    // no object, give no answer at all.
    struct Case {
        const char* headers;
        std::optional<GuardAnswer> answer;
    };
    const Case cases[] = {
        {R"({"x-mendrel-guard":"unreachable","X-Mendrel-Guard-Cause":"Connection refused"})",
         GuardAnswer{GuardAnswer::Kind::Unreachable, "Connection refused"}},
        {R"({"X-Mendrel-Guard":"unreachable"})", GuardAnswer{GuardAnswer::Kind::Unreachable, ""}},
        {R"({"X-MENDREL-GUARD":"blocked"})", GuardAnswer{GuardAnswer::Kind::Blocked, ""}},
        {R"({"X-Mendrel-Guard":"other"})", std::nullopt},
        {R"({"Content-Type":"text/plain"})", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(guard_answer_of_headers(json::parse(c.headers)), c.answer) << c.headers;
    // Blanks at the ends go and control characters become question marks: two for the line end,
    // one for the last byte. A line end kept in the value would split the header field.
    EXPECT_EQ(guard_cause_header_value(" bad\r\nname\x01 "), "bad??name?");
    // Long causes are cut to 200 characters.
    EXPECT_EQ(guard_cause_header_value(std::string(300, 'x')).size(), 200u);
}

}  // namespace
}  // namespace mendrel::runner
