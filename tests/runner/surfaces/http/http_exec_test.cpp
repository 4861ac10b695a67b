// app.request's exchange against local HTTP and HTTPS servers, always
// through a real guard proxy: answers, redirects and their credentials,
// cookies, time budget, body limit, secrets and refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "core/utf16.hpp"
#include "core/utf8_lossy.hpp"

#include "runner/surfaces/http/http_exec.hpp"
#include "runner/surfaces/http/transfer.hpp"
#include "runner/engines/proxy/guard_proxy.hpp"
#include "runner/support/browser_support.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/test_certs.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;
using test::plain;
using test::redirect;

// Goes through the real parser, so a test's method, URL and options pass the same checks as a
// script's. Options the parser refuses throw its text, which fails the test at once instead of
// sending a request built from defaults.
RequestOptions options(const std::string& method, const std::string& url, json::Json opts = nullptr) {
    auto parsed = parse_request_options(method, url, opts);
    if (auto* e = std::get_if<std::string>(&parsed)) throw std::runtime_error(*e);
    return std::get<RequestOptions>(parsed);
}

// Two allow lists are in play: the proxy's, fixed in SetUp, and the run's, a field of the inputs.
// Tests widen one or both, so a refusal can be pinned to the request code or to the proxy.
class HttpExecTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto hosts = std::make_shared<const std::vector<std::string>>(
            std::vector<std::string>{"127.0.0.1", "localhost"});
        proxy = rt.run(start_guard_proxy(hosts, std::make_shared<const ProxySettings>(ProxySettings::direct()), false));
    }

    // Each call gives a fresh set that a test can change before running. The allow list here
    // matches the proxy's, so by default both agree.
    RequestInputs inputs() {
        RequestInputs in;
        // The deadline is a point in time counted from this call, not from the start of the
        // request, so work done between the two uses up part of it.
        in.deadline = Clock::now() + 30s;
        in.proxy = proxy->addr();
        in.allow_hosts = {"127.0.0.1", "localhost"};
        // This secret is known in every default run, so the text hunter2 comes back as <secret:pw>
        // in what the script sees.
        in.secrets = Secrets(Secrets::Table{{"pw", "hunter2"}});
        in.transfers = transfers;
        // Only with this root are the certificates of the HTTPS test servers accepted;
        // HttpsGoesThroughTheProxyTunnel clears it to see the refusal.
        in.trusted_roots_pem = test::slurp(test::TestCerts::get().ca);
        return in;
    }

    // Drives the coroutine to its end and returns the outcome, so a test can look at the servers'
    // recorded requests right after. Inputs come by value: a test that passes its own without
    // moving them can change and reuse them for the next request.
    RequestOutcome run(RequestOptions o, RequestInputs in) { return rt.run(http_request(std::move(o), std::move(in))); }
    RequestOutcome run(RequestOptions o) { return run(std::move(o), inputs()); }

    // Any other outcome is recorded as a test failure with its own text, and an empty response is
    // returned. The test then goes on, so later checks may fail too, and headers.at() throws on
    // the empty map. The result is a copy, whose life a caller's const reference extends.
    static HttpResponse answered(const RequestOutcome& o) {
        if (auto* f = std::get_if<RequestFailed>(&o)) ADD_FAILURE() << "failed: " << f->error;
        if (auto* i = std::get_if<RequestInvalid>(&o)) ADD_FAILURE() << "invalid: " << i->message;
        if (auto* b = std::get_if<RequestBlocked>(&o)) ADD_FAILURE() << "blocked: " << b->url;
        auto* r = std::get_if<HttpResponse>(&o);
        return r ? *r : HttpResponse{};
    }
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot
    // stand in a function that returns one. On a mismatch the variant's index is printed and an
    // empty failure is returned.
    static RequestFailed failed(const RequestOutcome& o) {
        auto* f = std::get_if<RequestFailed>(&o);
        EXPECT_NE(f, nullptr) << "outcome kind " << o.index();
        return f ? *f : RequestFailed{};
    }
    static RequestBlocked blocked(const RequestOutcome& o) {
        auto* b = std::get_if<RequestBlocked>(&o);
        EXPECT_NE(b, nullptr) << "outcome kind " << o.index();
        return b ? *b : RequestBlocked{};
    }

    // Declared before the proxy on purpose: members are destroyed in reverse order, so the proxy
    // goes away while the runtime it was started on still exists.
    test::Runtime rt{2};
    std::shared_ptr<Transfers> transfers = std::make_shared<Transfers>();
    std::unique_ptr<GuardProxy> proxy;
};

TEST_F(HttpExecTest, AnswersWithStatusHeadersAndText) {
    HttpServer server;
    server.fallback([](const HttpRequest&) {
        return plain(200, R"({"a":1})",
                     {{"Content-Type", "application/json"}, {"Set-Cookie", "x=1"}, {"Set-Cookie", "y=2"}});
    });
    // The method is given in lower case with spaces around it; the parser trims and upper-cases
    // it, so the answer reports GET.
    auto o = run(options(" get ", server.url("/data?q=1"), {{"headers", {{"X-Trace", "t1"}}}}));
    const auto& r = answered(o);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, server.url("/data?q=1"));
    EXPECT_EQ(r.text, R"({"a":1})");
    // Headers are keyed by lower-case name, and a repeated one becomes a single entry with its
    // values joined by a comma and a space, in the order sent.
    EXPECT_EQ(r.headers.at("set-cookie"), "x=1, y=2");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
    // The body {"a":1} is seven bytes long.
    EXPECT_EQ(r.received_bytes, 7u);
    auto j = http_response_json(r);
    EXPECT_EQ(json::write(j["headers"]["set-cookie"]), R"("x=1, y=2")");
    EXPECT_EQ(j["status"], 200);
    EXPECT_TRUE(j.contains("durationMs"));
    // The byte count stays on the C++ side; the JSON for the script leaves it out.
    EXPECT_FALSE(j.contains("received_bytes"));
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // The whole key set is compared, in the sorted order the JSON object iterates in, so a field
    // added to the script's answer has to be added here too.
    EXPECT_EQ(keys, (std::vector<std::string>{"durationMs", "headers", "method", "ok", "status", "text", "url"}));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/data?q=1");
    EXPECT_EQ(seen[0].headers["x-trace"], "t1");
}

// Any status the server sends is an answer, with ok telling good from bad. RequestFailed is left
// for exchanges that give no usable response, such as a timeout.
TEST_F(HttpExecTest, ErrorStatusIsAnAnswer) {
    HttpServer server;
    server.fallback([](const HttpRequest&) { return plain(404, "nope"); });
    const auto& r = answered(run(options("GET", server.url("/missing"))));
    EXPECT_EQ(r.status, 404);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "nope");
}

TEST_F(HttpExecTest, BodiesAndMethodsReachTheServer) {
    HttpServer server;
    server.fallback([](const HttpRequest& s) { return plain(200, s.method + " " + s.body); });
    // The json option is written with its keys sorted, so b before a in the test arrives as a
    // before b, and it brings its own content type, checked next.
    EXPECT_EQ(answered(run(options("POST", server.url(), {{"json", {{"b", 2}, {"a", 1}}}}))).text,
              R"(POST {"a":1,"b":2})");
    EXPECT_EQ(server.requests().back().headers["content-type"], "application/json");
    EXPECT_EQ(answered(run(options("put", server.url(), {{"body", "raw text"}}))).text, "PUT raw text");
    // A plain body has no known type, so none is claimed; only the json option adds the header.
    EXPECT_FALSE(server.requests().back().headers.contains("content-type"));
    EXPECT_EQ(answered(run(options("DELETE", server.url()))).text, "DELETE ");
    EXPECT_EQ(answered(run(options("PATCH", server.url(), {{"body", ""}}))).text, "PATCH ");
    // The handler's reply would read "HEAD ", but an answer to HEAD carries no body, so the text
    // is empty.
    const auto& head = answered(run(options("HEAD", server.url())));
    EXPECT_EQ(head.method, "HEAD");
    EXPECT_EQ(head.text, "");
}

TEST_F(HttpExecTest, HostsOutsideTheAllowListAreRefusedBeforeAnyTraffic) {
    HttpServer server;
    // The address is in neither list. The run's own check comes first, so the outcome is a block
    // and not the proxy's 403.
    auto b = blocked(run(options("GET", "http://10.255.1.2:9/x")));
    // The flag tells a refused first URL from a refused redirect target, and
    // request_blocked_message words the two differently.
    EXPECT_FALSE(b.redirected);
    EXPECT_EQ(b.host, "10.255.1.2");
    EXPECT_EQ(b.url, "http://10.255.1.2:9/x");
    EXPECT_EQ(request_blocked_message(b), "host guard: request to 10.255.1.2 is outside allowHosts");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpExecTest, TheGuardProxyRefusesHostsItDoesNotAllow) {
    // The run's list admits 127.0.0.2, the proxy's does not: its 403 comes
    // back as an answer for http and as a transport failure for https.
    HttpServer server(test::HttpServerOptions{.host = "127.0.0.2"});
    auto in = inputs();
    // Only the run's list is widened, so the request gets past the first check and the proxy has
    // to decide.
    in.allow_hosts.push_back("127.0.0.2");
    const auto& r = answered(run(options("GET", server.url()), in));
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.text, kBlockedBody);
    HttpServer tls(test::HttpServerOptions{.host = "127.0.0.2", .tls = true});
    auto f = failed(run(options("GET", tls.url()), in));
    // An https request first asks the proxy for a tunnel. A 403 to that leaves no connection to
    // carry a response, so the status shows up only in the error text.
    EXPECT_NE(f.error.find("403"), std::string::npos) << f.error;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(tls.requests().empty());
}

TEST_F(HttpExecTest, RedirectsChangeMethodAndBodyByStatus) {
    HttpServer server;
    server.fallback([](const HttpRequest& s) {
        if (s.target == "/303") return redirect(303, "/end");
        if (s.target == "/307") return redirect(307, "/end");
        // This Location is relative without a slash: resolved against /301 it also gives /end.
        if (s.target == "/301") return redirect(301, "end");
        return plain(200, s.method + ":" + s.body);
    });
    struct Case {
        const char* path;
        const char* want;
    };
    // All three start as a POST with a body. 303 and 301 turn it into a GET without one, while 307
    // must repeat the method and the body.
    for (Case c : {Case{"/303", "GET:"}, Case{"/307", "POST:payload"}, Case{"/301", "GET:"}}) {
        const auto& r = answered(run(options("POST", server.url(c.path), {{"body", "payload"}})));
        EXPECT_EQ(r.text, c.want) << c.path;
        EXPECT_EQ(r.url, server.url("/end"));
        // The expected method is the part before the colon: "POST:payload" gives POST.
        EXPECT_EQ(r.method, std::string(c.want).substr(0, std::string(c.want).find(':')));
    }
    auto seen = server.requests();
    // Three cases of two requests each, in order: index 1 is the hop after the 303 and index 3 the
    // one after the 307.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[3].body, "payload");
    // The script gave no content type, so the repeated POST must not gain one; a missing header
    // reads as an empty string here.
    EXPECT_EQ(seen[3].headers["content-type"], "");
}

TEST_F(HttpExecTest, TenRedirectsAreFollowedAndTheEleventhFails) {
    HttpServer server;
    server.fallback([](const HttpRequest& s) {
        // The number in the path is how many redirects are still to come: /2 leads to /1, then to
        // /0, which answers.
        int n = std::stoi(s.target.substr(1));
        if (n == 0) return plain(200, "arrived");
        return redirect(302, "/" + std::to_string(n - 1));
    });
    EXPECT_EQ(answered(run(options("GET", server.url("/10")))).text, "arrived");
    auto f = failed(run(options("GET", server.url("/11"))));
    EXPECT_EQ(f.error, "too many redirects (more than 10)");
    // From /11 the ten allowed redirects end at /1. Its redirect to /0 is the eleventh, so the
    // failure names /1, the last URL requested.
    EXPECT_EQ(f.url, server.url("/1"));
}

TEST_F(HttpExecTest, RedirectsLeavingTheAllowedHostsOrSchemesAreBlocked) {
    HttpServer server;
    server.fallback([](const HttpRequest& s) {
        if (s.target == "/away") return redirect(302, "http://outside.example:81/p");
        if (s.target == "/ftp") return redirect(302, "ftp://127.0.0.1/file");
        if (s.target == "/bad") return redirect(302, "http://[zz/");
        // The last two bytes are an é in raw UTF-8, not percent-encoded.
        return redirect(302, "/caf\xC3\xA9");
    });
    auto b = blocked(run(options("GET", server.url("/away"))));
    EXPECT_TRUE(b.redirected);
    EXPECT_EQ(b.host, "outside.example");
    EXPECT_EQ(request_blocked_message(b),
              "host guard: request redirected to outside.example which is outside allowHosts");
    // The host is on the allow list, so it is the scheme alone that blocks this one.
    auto ftp = blocked(run(options("GET", server.url("/ftp"))));
    EXPECT_EQ(ftp.url, "ftp://127.0.0.1/file");
    EXPECT_EQ(ftp.host, "127.0.0.1");
    // A Location that does not parse has no host to judge, so it ends as a failure that quotes it
    // and not as a block.
    auto bad = failed(run(options("GET", server.url("/bad"))));
    EXPECT_EQ(bad.error, R"(invalid redirect Location "http://[zz/": invalid IPv6 address)");
    // A Location that is not visible ASCII is not followed.
    const auto& r = answered(run(options("GET", server.url("/other"))));
    EXPECT_EQ(r.status, 302);
    EXPECT_FALSE(r.ok);
}

TEST_F(HttpExecTest, CredentialsStayWithTheFirstOrigin) {
    HttpServer first;
    HttpServer other_port;
    HttpServer other_host(test::HttpServerOptions{.host = "127.0.0.2"});
    auto in = inputs();
    in.allow_hosts.push_back("127.0.0.2");
    // The proxy must let 127.0.0.2 through for this test.
    auto hosts = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"127.0.0.1", "127.0.0.2"});
    auto wide = rt.run(start_guard_proxy(hosts, std::make_shared<const ProxySettings>(ProxySettings::direct()), false));
    in.proxy = wide->addr();
    // The chain is first /start, other_port /p, first /again, other_host /h, first /home. It
    // leaves the first origin twice, once for another port and once for another host, and comes
    // back each time. The handlers are set only after all three servers exist, because each needs
    // another's URL.
    first.fallback([&](const HttpRequest& s) {
        if (s.target == "/start") return redirect(302, other_port.url("/p"));
        if (s.target == "/again") return redirect(302, other_host.url("/h"));
        return plain(200, "home");
    });
    other_port.fallback([&](const HttpRequest&) { return redirect(302, first.url("/again")); });
    other_host.fallback([&](const HttpRequest&) { return redirect(302, first.url("/home")); });
    auto o = options("GET", first.url("/start"),
                     {{"headers", {{"Authorization", "Bearer t"}, {"Cookie", "s=1"}, {"X-Keep", "k"}}}});
    EXPECT_EQ(answered(run(o, in)).text, "home");
    auto has_credentials = [](const HttpRequest& s) {
        return s.headers.contains("authorization") || s.headers.contains("cookie");
    };
    ASSERT_EQ(first.requests().size(), 3u);
    // The credentials return whenever a hop is back at the first origin. Each hop is judged by its
    // own target, so leaving once does not strip them for the rest of the chain.
    for (const auto& s : first.requests()) EXPECT_TRUE(has_credentials(s)) << s.target;
    ASSERT_EQ(other_port.requests().size(), 1u);
    EXPECT_FALSE(has_credentials(other_port.requests()[0])) << "another port is another origin";
    ASSERT_EQ(other_host.requests().size(), 1u);
    EXPECT_FALSE(has_credentials(other_host.requests()[0]));
    // Headers other than the credentials go along to every origin.
    EXPECT_EQ(other_host.requests()[0].headers["x-keep"], "k");
    EXPECT_EQ(other_port.requests()[0].headers["x-keep"], "k");
}

TEST_F(HttpExecTest, CredentialsAreNotCarriedToAnHttpsOrigin) {
    HttpServer http;
    HttpServer https(test::HttpServerOptions{.tls = true});
    // 307 keeps the POST and its body, so the test can see that the body crosses to the new origin
    // while the credentials do not.
    http.fallback([&](const HttpRequest&) { return redirect(307, https.url("/secure")); });
    // The reply tells what arrived: "sent" if the Authorization header came along, "kept" if it
    // was held back.
    https.fallback([](const HttpRequest& s) { return plain(200, s.headers.contains("authorization") ? "sent" : "kept"); });
    auto o = options("POST", http.url("/"), {{"headers", {{"authorization", "Basic x"}}}, {"body", "b"}});
    EXPECT_EQ(answered(run(o)).text, "kept");
    EXPECT_EQ(https.requests().at(0).body, "b");
}

TEST_F(HttpExecTest, PageCookiesFollowTheScriptsCookieHeader) {
    HttpServer server;
    server.fallback([](const HttpRequest& s) {
        auto it = s.headers.find("cookie");
        return plain(200, it == s.headers.end() ? "(none)" : it->second);
    });
    std::vector<std::string> asked;
    // Makes a source that notes each URL it is asked for and answers with fixed pairs. The inner
    // lambda is a coroutine and reads its captures from the lambda object, not from the coroutine
    // frame, so that object has to live until the awaited call ends.
    auto source = [&](std::optional<std::string> pairs) -> CookieSource {
        return [&asked, pairs](std::string url) -> boost::asio::awaitable<StepResult<std::optional<std::string>>> {
            asked.push_back(url);
            co_return pairs;
        };
    };
    auto in = inputs();
    in.cookies = source("b=2");
    auto with_header = options("GET", server.url("/c"), {{"cookies", true}, {"headers", {{"cookie", "a=1"}}}});
    // The script's own pairs come first, then the page's, joined by "; " into a single header.
    EXPECT_EQ(answered(run(with_header, in)).text, "a=1; b=2");
    EXPECT_EQ(asked, std::vector<std::string>{server.url("/c")});
    EXPECT_EQ(answered(run(options("GET", server.url(), {{"cookies", true}}), in)).text, "b=2");
    // No value means that the page has no cookies for the URL; the script's header then goes out
    // unchanged, without a trailing separator.
    in.cookies = source(std::nullopt);
    EXPECT_EQ(answered(run(with_header, in)).text, "a=1");
    // Without the option the source is not asked.
    asked.clear();
    in.cookies = source("b=2");
    EXPECT_EQ(answered(run(options("GET", server.url()), in)).text, "(none)");
    EXPECT_TRUE(asked.empty());
    // The empty source (desktop tests) sends nothing.
    in.cookies = nullptr;
    EXPECT_EQ(answered(run(options("GET", server.url(), {{"cookies", true}}), in)).text, "(none)");
}

TEST_F(HttpExecTest, AFailingCookieSourceEndsTheExchange) {
    HttpServer server;
    auto in = inputs();
    in.cookies = [](std::string) -> boost::asio::awaitable<StepResult<std::optional<std::string>>> {
        // The error text holds the secret's value, so the next check also shows that a source's
        // error is masked before it reaches the outcome.
        co_return StepError::error("browser: the page hunter2 is gone");
    };
    auto f = failed(run(options("GET", server.url(), {{"cookies", true}}), in));
    EXPECT_EQ(f.error, "browser: the page <secret:pw> is gone");
    in.cookies = [](std::string) -> boost::asio::awaitable<StepResult<std::optional<std::string>>> {
        // An abort has no message of its own; it is reported as the plain word "aborted".
        co_return StepError::aborted();
    };
    EXPECT_EQ(failed(run(options("GET", server.url(), {{"cookies", true}}), in)).error, "aborted");
    // The source is asked before anything is sent, so a failure there leaves the server untouched.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpExecTest, NoTimeLeftMeansNoTraffic) {
    HttpServer server;
    auto in = inputs();
    // The deadline has already passed when the request starts, so it fails without connecting and
    // with a duration of zero.
    in.deadline = Clock::now() - 1s;
    auto f = failed(run(options("GET", server.url("/late")), in));
    EXPECT_EQ(f.error, "request timed out");
    EXPECT_EQ(f.duration_ms, 0u);
    EXPECT_EQ(f.url, server.url("/late"));
    // A timeout of 0 is a budget of no time at all, not a request without a limit.
    auto zero = failed(run(options("GET", server.url(), {{"timeout", 0}})));
    EXPECT_EQ(zero.error, "request timed out");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(request_failed_message("GET", f, in.secrets), "GET " + server.url("/late") + ": request timed out");
}

TEST_F(HttpExecTest, ASlowBodyRunsOutOfTime) {
    HttpServer server;
    server.fallback([](const HttpRequest&) {
        // The header promises 1000 bytes but only the seven of "partial" follow, and the stall
        // keeps the client waiting for the rest.
        HttpReply r{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial"};
        r.stall_after = true;
        return r;
    });
    // The body never comes: the request's own timeout ends it, before the
    // run's deadline would.
    auto in = inputs();
    // Copied first, because the inputs are moved into the request below.
    const auto deadline = in.deadline;
    auto f = failed(run(options("GET", server.url(), {{"timeout", 300}}), std::move(in)));
    EXPECT_EQ(f.error, "request timed out");
    // The bound lies a little under the 300 ms timeout, to leave room for timer rounding.
    EXPECT_GE(f.duration_ms, 250u);
    EXPECT_LT(Clock::now(), deadline);
}

TEST_F(HttpExecTest, OneTimeBudgetCoversEveryRedirectHop) {
    // Each hop alone fits in the budget; together they do not: a budget
    // started anew for each hop would let the second answer. The first hop
    // leaves most of the budget, so a slow machine still reaches the second
    // before it runs out; a slower one only delays the answers more.
    HttpServer server;
    server.fallback([](const HttpRequest& s) {
        HttpReply r = s.target == "/first" ? redirect(302, "/second") : plain(200, "late");
        r.delay = s.target == "/first" ? 300ms : 1100ms;
        return r;
    });
    // The hops take 300 and 1100 ms. Each is under 1200, but after the first only about 900 ms are
    // left, too few for the second.
    auto f = failed(run(options("GET", server.url("/first"), {{"timeout", 1200}})));
    EXPECT_EQ(f.error, "request timed out");
    // The failure names the hop that was under way when the time ran out, not the URL the script
    // asked for.
    EXPECT_EQ(f.url, server.url("/second"));
    // Counted from the second hop alone the duration would be about 900 ms, so this bound shows
    // that it covers the whole exchange.
    EXPECT_GE(f.duration_ms, 1100u);
}

TEST_F(HttpExecTest, TheRunDeadlineCutsTheTimeout) {
    HttpServer server;
    // The server never answers: only the deadline, long before the
    // request's own minute, can end the request.
    server.fallback([](const HttpRequest&) { return test::hang_reply(); });
    auto in = inputs();
    // The earlier limit wins: 300 ms of the run against 60000 ms of the request.
    in.deadline = Clock::now() + 300ms;
    auto f = failed(run(options("GET", server.url(), {{"timeout", 60000}}), in));
    EXPECT_EQ(f.error, "request timed out");
    EXPECT_GE(f.duration_ms, 250u);
    EXPECT_LT(f.duration_ms, 60000u);
}

TEST_F(HttpExecTest, OnlyTheFirst256KiBOfTheBodyAreKept) {
    HttpServer server;
    std::string big(300000, 'a');
    // The cut keeps 262144 bytes, so index 262143 is the last one kept: the lead byte stays and
    // its continuation byte at 262144 falls away.
    big[262143] = '\xC3';  // a character cut by the limit
    big[262144] = '\xA9';
    server.fallback([&](const HttpRequest&) { return plain(200, big); });
    const auto& r = answered(run(options("GET", server.url())));
    // 262143 letters, plus the three bytes of the U+FFFD that stands for the half character.
    EXPECT_EQ(r.text.size(), 262143u + 3u);
    EXPECT_TRUE(r.text.ends_with("a\xEF\xBF\xBD"));
    // Counts what was read, which may go past the cut, so only a lower bound holds.
    EXPECT_GE(r.received_bytes, 262144u);
}

// A value the 256 KiB cut runs through, each character a reference padded
// with 400 zeros: the body is read past the cut as far as what its escapes
// decode to reaches, and the value is masked whole on the kept side.
TEST_F(HttpExecTest, APaddedValueTheBodysCutRunsThroughIsMaskedWhole) {
    const std::string value = "Qz7xK9pW2mVb4tRn";
    std::string refs;
    // Each character becomes 406 bytes: "&#x", 400 zeros, two hex digits and the semicolon. The 16
    // characters make 6496 bytes.
    for (char c : value) refs += "&#x" + std::string(400, '0') + fmt::format("{:x};", c);
    // How many bytes of the padded value lie before the cut: 4, 8 or 12 whole characters of the
    // 16.
    for (size_t before : {406u * 4, 406u * 8, 406u * 12}) {
        HttpServer server;
        const std::string body = std::string(kKeptBodyBytes - before, 'a') + refs + std::string(300000, 'b');
        server.fallback([&](const HttpRequest&) { return plain(200, body); });
        RequestInputs in = inputs();
        in.secrets = Secrets(Secrets::Table{{"pw", value}});
        const auto r = answered(run(options("GET", server.url()), std::move(in)));
        // The kept text has to end with the mask itself: no reference left over before it, and
        // none of the b's that follow the value.
        EXPECT_TRUE(r.text.ends_with("a<secret:pw>")) << before << ": " << r.text.substr(r.text.size() - 300);
    }
}

// The same bytes from a server as the browser reads them: a charset a
// repeated Content-Type names as fetch reads it, and ISO-2022-JP with
// JIS-Roman after the kanji; a UTF-8 body labelled UTF-16LE that holds no
// secret is answered as with no secrets.
TEST_F(HttpExecTest, ABodyIsMaskedInTheCharsetItsRepeatedContentTypesName) {
    // The literal is split because a hex escape takes in every hex digit after it: \xB7 followed
    // directly by 7 would be read as one longer escape.
    const std::string kanji = "\xE6\x9A\x97\xE8\xA8\xBC\xE7\x95\xAA\xE5\x8F\xB7" "7xK9Qd";  // 暗証番号7xK9Qd
    const std::string wide = utf16::encode("a " + kanji + " b", utf16::ByteOrder::little);
    const std::string arabic = "<p>\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 ok</p>";
    struct Case {
        const char* name;
        std::string body;
        test::HttpHeaders headers;
        std::string want;
    };
    // The charset named by the headers is used to find the secret, but the text is still read as
    // UTF-8. The first case therefore expects the masked UTF-16LE bytes decoded lossily, and the
    // last gets its UTF-8 text back although the label says otherwise. In the second the mask also
    // covers the escape sequences around the value.
    const std::vector<Case> cases = {
        {"UTF-16LE named by the second Content-Type", wide,
         {{"Content-Type", "text/plain"}, {"Content-Type", "text/plain; charset=utf-16le"}},
         utf8::lossy(utf16::encode("a <secret:s> b", utf16::ByteOrder::little))},
        {"ISO-2022-JP ending in JIS-Roman", "a \x1B$B0E>ZHV9f\x1B(J7xK9Qd\x1B(B b",
         {{"Content-Type", "text/plain; charset=iso-2022-jp"}}, "a <secret:s> b"},
        {"UTF-8 labelled UTF-16LE, no secret in it", arabic, {{"Content-Type", "text/plain; charset=utf-16le"}},
         arabic},
    };
    for (const Case& c : cases) {
        HttpServer server;
        server.fallback([&](const HttpRequest&) { return plain(200, c.body, c.headers); });
        RequestInputs in = inputs();
        in.secrets = Secrets(Secrets::Table{{"s", kanji}});
        const auto r = answered(run(options("GET", server.url()), std::move(in)));
        EXPECT_EQ(r.text, c.want) << c.name;
    }
}

// The body is read on past its cut while padding stands there, up to
// 4 MiB past it: a value padded within that is masked whole, one padded
// past it keeps what the cut left in clear.
TEST_F(HttpExecTest, PaddingIsReadAsFarAsFourMiBPastTheCut) {
    const std::string value = "Qz7xK9pW2mVb4tRn";
    struct Case {
        size_t zeros;
        bool masked;
    };
    // The first padding is 3145728 zeros, within the 4194304 read past the cut; the second is
    // 4198400, 4096 more than that.
    for (const Case c : {Case{3u << 20, true}, Case{(4u << 20) + 4096, false}}) {
        HttpServer server;
        // Eight bytes stand before the cut: "Qz7x", "&#x" and one zero. The reference ends in 4b,
        // the letter K, so the value is complete only once all the zeros have been read.
        const std::string body = std::string(kKeptBodyBytes - 8, 'a') + "Qz7x&#x" + std::string(c.zeros, '0') +
                                 "4b;9pW2mVb4tRn" + std::string(1000, 'b');
        server.fallback([&](const HttpRequest&) { return plain(200, body); });
        RequestInputs in = inputs();
        in.secrets = Secrets(Secrets::Table{{"pw", value}});
        const auto r = answered(run(options("GET", server.url()), std::move(in)));
        EXPECT_EQ(r.text.find("<secret:pw>") != std::string::npos, c.masked) << c.zeros << ": " << r.text.substr(r.text.size() - 40);
        // The two checks mirror each other: either the mask is there and the start of the value is
        // gone, or the four letters stay and there is no mask.
        EXPECT_EQ(r.text.find("Qz7x") == std::string::npos, c.masked) << c.zeros;
    }
}

// A body that is not UTF-8 gets U+FFFD; a header value that is not is read
// as Latin-1, as the browser reads it, so a secret in it is masked whole
// and none of it hides behind a U+FFFD.
TEST_F(HttpExecTest, InvalidUtf8BodyGetsReplacementsAndHeadersAreLatin1) {
    HttpServer server;
    server.fallback([](const HttpRequest&) {
        return plain(200, "ok \xFF\xFE end",
                     {{"X-Raw", "v\xE9"}, {"X-Utf8", "v\xC3\xA9"}, {"X-Secret", "p/\xE9x/Zq-h\xFCnter2"}});
    });
    RequestInputs in = inputs();
    // The table holds the value in UTF-8 while the server sends é and ü as single Latin-1 bytes,
    // so the two match only once the header has been decoded.
    in.secrets = Secrets(Secrets::Table{{"pw", "p/\xC3\xA9x/Zq-h\xC3\xBCnter2"}});
    const auto r = answered(run(options("GET", server.url()), std::move(in)));
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each gets a replacement of its own.
    EXPECT_EQ(r.text, "ok \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(r.headers.at("x-raw"), "v\xC3\xA9");
    // A value that is valid UTF-8 already is kept as it is; read as Latin-1 its é would turn into
    // two characters.
    EXPECT_EQ(r.headers.at("x-utf8"), "v\xC3\xA9");
    EXPECT_EQ(r.headers.at("x-secret"), "<secret:pw>");
}

// A header's name is masked as the server sent it before it is lower-cased:
// a letter escaped beside the others in their own case is still the
// secret, and lower-casing the name would hide that. The mask keeps the
// secret's name in its own case; the rest of the key is lower-cased.
TEST_F(HttpExecTest, SecretsInHeaderNamesAreMaskedAsSent) {
    const std::string value = "Qz7xK9pW2mVb4tRn";
    struct Case {
        const char* sent;
        const char* key;
    };
    // %4B is K and %51 is Q, so the first two names decode to the exact value. The fourth is the
    // value in lower case, which is masked as well.
    const std::vector<Case> cases = {
        {"X-Qz7x%4B9pW2mVb4tRn", "x-<secret:ApiKey>"},  // one letter escaped
        {"X-%51z7xK9pW2mVb4tRn", "x-<secret:ApiKey>"},  // the first letter escaped
        {"X-Qz7xK9pW2mVb4tRn", "x-<secret:ApiKey>"},    // the value as it is
        {"x-qz7xk9pw2mvb4trn", "x-<secret:ApiKey>"},    // the value lower-cased
        {"X-Plain-Name", "x-plain-name"},
    };
    for (const Case& c : cases) {
        HttpServer server;
        server.fallback([&](const HttpRequest&) { return plain(200, "ok", {{c.sent, "v"}}); });
        RequestInputs in = inputs();
        in.secrets = Secrets(Secrets::Table{{"ApiKey", value}});
        const auto r = answered(run(options("GET", server.url()), std::move(in)));
        // The whole map is compared, so a second key with an unmasked form of the name would show
        // up. The content length of 2 is that of the body "ok".
        EXPECT_EQ(r.headers, (std::map<std::string, std::string>{{"connection", "close"}, {"content-length", "2"}, {c.key, "v"}})) << c.sent;
        for (const auto& [key, v] : r.headers) {
            // Neither the value in any case, nor its ends around an escape.
            const std::string lowered = ascii_lower(key);
            EXPECT_EQ(lowered.find("qz7x"), std::string::npos) << c.sent << " gave " << key;
            EXPECT_EQ(lowered.find("9pw2mvb4trn"), std::string::npos) << c.sent << " gave " << key;
            EXPECT_EQ(lowered.find("z7xk9pw"), std::string::npos) << c.sent << " gave " << key;
        }
    }
}

TEST_F(HttpExecTest, SecretsAreMaskedInTheAnswer) {
    HttpServer server;
    server.fallback([](const HttpRequest& s) {
        // Puts the secret into the URL itself by way of the Location, so that the final URL of the
        // answer has to be masked too.
        if (s.target == "/go") return redirect(302, "/final/hunter2");
        return plain(200, "token hunter2 and hunter2", {{"X-Echo", "pw=hunter2"}});
    });
    const auto& r = answered(run(options("GET", server.url("/go"))));
    EXPECT_EQ(r.text, "token <secret:pw> and <secret:pw>");
    EXPECT_EQ(r.headers.at("x-echo"), "pw=<secret:pw>");
    EXPECT_EQ(r.url, server.url("/final/<secret:pw>"));
    // A failure's URL stays plain; the message the script sees is masked.
    RequestFailed f{server.url("/x/hunter2"), "boom", 3};
    EXPECT_EQ(request_failed_message("POST", f, Secrets(Secrets::Table{{"pw", "hunter2"}})), "POST " + server.url("/x/<secret:pw>") + ": boom");
}

TEST_F(HttpExecTest, HttpsGoesThroughTheProxyTunnel) {
    HttpServer server(test::HttpServerOptions{.tls = true});
    server.fallback([](const HttpRequest& s) { return plain(200, "secure " + s.method); });
    const auto& r = answered(run(options("GET", server.url("/s"))));
    EXPECT_EQ(r.text, "secure GET");
    // Without the test's roots the server certificate is not trusted.
    auto in = inputs();
    // The certificate is checked inside the tunnel, so the refusal is a transport failure and
    // never an answer with a status.
    in.trusted_roots_pem.reset();
    auto f = failed(run(options("GET", server.url("/s")), in));
    EXPECT_NE(f.error.find("certificate"), std::string::npos) << f.error;
}

TEST_F(HttpExecTest, UrlsResolveAgainstTheBaseOrAreInvalid) {
    HttpServer server;
    server.fallback([](const HttpRequest& s) { return plain(200, s.target); });
    auto in = inputs();
    // The trailing slash makes page a directory, so "items" lands below it, while "/top" replaces
    // the whole path.
    in.base = server.url("/app/page/");
    EXPECT_EQ(answered(run(options("GET", "items?x=1"), in)).text, "/app/page/items?x=1");
    EXPECT_EQ(answered(run(options("GET", "/top"), in)).text, "/top");
    in.base = "";
    auto i = std::get<RequestInvalid>(run(options("GET", "/top"), in));
    EXPECT_EQ(i.message, R"(invalid URL "/top": relative URL without a base)");
    // An about:blank page cannot serve as a base, so it counts the same as an empty one.
    in.base = "about:blank";
    EXPECT_EQ(std::get<RequestInvalid>(run(options("GET", "/top"), in)).message,
              R"(invalid URL "/top": relative URL without a base)");
    // A scheme the script asked for itself makes the request invalid, whereas a redirect to the
    // same scheme is reported as blocked.
    EXPECT_EQ(std::get<RequestInvalid>(run(options("GET", "ftp://127.0.0.1/")))
                  .message,
              R"(request: unsupported URL scheme "ftp" (only http and https are allowed))");
}

TEST_F(HttpExecTest, AConnectionThatFailsIsAFailure) {
    // A port nobody listens on: the proxy answers 502 for http.
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. Closing the acceptor leaves a number that was just
    // free and has no listener.
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    auto port = a.local_endpoint().port();
    a.close();
    const auto& r = answered(run(options("GET", "http://127.0.0.1:" + std::to_string(port) + "/")));
    EXPECT_EQ(r.status, 502);
}

}  // namespace
}  // namespace mendrel::runner
