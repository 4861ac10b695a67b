// The request operation in a browser run: through the run's guard proxy to
// local HTTP and HTTPS servers of the test, with its argument checks, notes,
// capture entries and the host guard ending the run.

#include <gtest/gtest.h>

#include "runner/support/real_browser.hpp"
#include "runner/operations/dispatch/dispatch_run.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Answers with what it received, as JSON.
test::HttpReply echo(const test::HttpRequest& r) {
    // The lookup uses lower-case names. A header that was not sent comes back as an empty string,
    // which is how the tests see that no cookie or content type went out.
    auto header = [&](const char* name) {
        auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string() : it->second;
    };
    Json body{{"method", r.method}, {"target", r.target}, {"body", r.body}, {"ct", header("content-type")},
              {"cookie", header("cookie")}};
    return test::plain(200, json::write(body), {{"Content-Type", "application/json"}});
}

// Each test starts on /one, whose script sets the cookie sid=1. The browser therefore holds a
// cookie for the server, and a request shows by its echo whether it carried it. Relative addresses
// such as /api resolve against this page, and /away leads to a host the run does not allow.
class Requests : public test::DispatchRun {
protected:
    void SetUp() override {
        DispatchRun::SetUp();
        server.route("/api", echo);
        server.route("/missing", test::plain(404, "gone"));
        server.route("/away", test::redirect(302, "http://example.com/next"));
        serve("/one", "<html><body>one<script>document.cookie = 'sid=1; path=/';</script></body></html>");
        open_run([](TestInputs& t) { t.secrets = TestSecrets{.known = {{"pw", "s3cret"}}}; });
        load("/one");
    }
    // Picks the entries the request operation made out of the page's capture, in their recorded
    // order. Entries of other resource types, such as those of the page load, are left out, so
    // tests can count on exact sizes.
    std::vector<NetworkEntry> api_entries() {
        std::vector<NetworkEntry> out;
        for (const auto& e : page()->state->capture->records().network)
            if (e.resource_type == "Request") out.push_back(e);
        return out;
    }
};

TEST_F(Requests, ScriptsReadResponses) {
    // The method is trimmed and upper-cased, so ' get ' goes out as GET. A json option is sent as
    // its JSON text, and a content type given in headers wins whatever its letter case. json: null
    // counts as not given, which is why it may stand beside body. Cookies go along only when asked
    // for, and a 404 is an ordinary response with ok false, not an error.
    auto out = output_of(R"(
var r = app.request(' get ', '/api?q=1');
print(r.status, r.ok, r.method, r.url.endsWith('/api?q=1'), typeof r.durationMs);
print(r.json().method, r.json().target, JSON.stringify(r.json().cookie));
var p = app.request('post', '/api', { json: { a: 1 }, headers: { 'CONTENT-TYPE': 'application/json; x=1' } });
print(p.json().ct, p.json().body);
var b = app.request('PUT', '/api', { body: 'plain', json: null });
print(b.json().body, JSON.stringify(b.json().ct));
var c = app.request('GET', '/api', { cookies: true });
print(c.json().cookie);
var n = app.request('GET', '/missing');
print(n.status, n.ok, n.text);
)");
    EXPECT_EQ(out,
              "200 true GET true number\n"
              "GET /api?q=1 \"\"\n"
              "application/json; x=1 {\"a\":1}\n"
              "plain \"\"\n"
              "sid=1\n"
              "404 false gone\n");
    EXPECT_FALSE(control->failure());
}

TEST_F(Requests, NotesAndCaptureEntriesMaskSecrets) {
    const std::string answer = call("request", {Json("get"), Json("/api?k=s3cret")});
    auto parsed = json::parse(answer);
    ASSERT_TRUE(parsed.is_object()) << answer;
    // The secret is masked in each place the address can surface: the answer to the script here,
    // the step's note below and, further down, the capture entries and the failure text.
    EXPECT_EQ(parsed["url"], server.url("/api?k=<secret:pw>"));
    EXPECT_EQ(run->details.arg, (Json{{"method", "GET"}, {"url", server.url("/api?k=<secret:pw>")}}));
    // Stops the test here if there is no result, since the next lines dereference it.
    ASSERT_TRUE(run->details.result);
    EXPECT_EQ((*run->details.result)["status"], 200);
    EXPECT_TRUE((*run->details.result)["durationMs"].is_number());

    // A timeout of 0 means no time at all, not an unlimited wait: the call fails at once with
    // "fail: ", while the -1 in ArgumentRefusals is refused as an "error: ".
    EXPECT_EQ(call("request", {Json("GET"), Json("/api?k=s3cret"), Json{{"timeout", 0}}}),
              "fail: GET " + server.url("/api?k=<secret:pw>") + ": request timed out");
    // The argument note is there for a failed request as well.
    EXPECT_EQ(run->details.arg, (Json{{"method", "GET"}, {"url", server.url("/api?k=<secret:pw>")}}));

    auto entries = api_entries();
    // The timed-out request has its own capture entry, with the reason in failed where the first
    // has a status.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].method, "GET");
    EXPECT_EQ(entries[0].url, server.url("/api?k=<secret:pw>"));
    EXPECT_EQ(entries[0].status, 200);
    EXPECT_TRUE(entries[0].encoded_bytes && *entries[0].encoded_bytes > 0);
    EXPECT_EQ(entries[1].failed, "request timed out");
    EXPECT_FALSE(control->failure());
}

TEST_F(Requests, ArgumentRefusals) {
    struct Case {
        std::vector<Json> args;
        std::string answer;
    };
    const std::string known = "(known: headers, body, json, cookies, timeout)";
    // The method is judged before the address: the first two cases lack both and are told about
    // the method. An unsupported method is quoted trimmed but in the script's own spelling,
    // "Fetch". An unknown option is answered with the list of known ones.
    const std::vector<Case> cases = {
        {{}, "error: request needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)"},
        {{Json("  ")}, "error: request needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)"},
        {{Json(1), Json("/api")}, "error: request needs an HTTP method (GET, POST, PUT, PATCH, DELETE, HEAD)"},
        {{Json(" Fetch "), Json("/api")},
         "error: request: unsupported method \"Fetch\" (allowed: GET, POST, PUT, PATCH, DELETE, HEAD)"},
        {{Json("GET")}, "error: request needs a URL"},
        {{Json("GET"), Json(" ")}, "error: request needs a URL"},
        {{Json("GET"), Json("/api"), Json(5)}, "error: options must be an object such as { headers: \u2026 }, not 5"},
        {{Json("GET"), Json("/api"), Json{{"bogus", 1}}}, "error: unknown option \"bogus\" " + known},
        {{Json("GET"), Json("/api"), Json{{"headers", "x"}}},
         "error: request: headers must be an object of string values"},
        {{Json("GET"), Json("/api"), Json{{"headers", Json{{"x-a", 1}}}}},
         "error: request: header \"x-a\" value must be a string"},
        {{Json("GET"), Json("/api"), Json{{"headers", Json{{"bad name", "1"}}}}},
         "error: request: invalid header name \"bad name\""},
        {{Json("POST"), Json("/api"), Json{{"body", "x"}, {"json", 1}}}, "error: request: pass body or json, not both"},
        {{Json("POST"), Json("/api"), Json{{"body", 1}}}, "error: request: body must be a string"},
        {{Json("GET"), Json("/api"), Json{{"cookies", "yes"}}}, "error: request: cookies must be true or false"},
        {{Json("GET"), Json("/api"), Json{{"timeout", -1}}},
         "error: request: timeout must be a non-negative number of milliseconds"},
        {{Json("GET"), Json("ftp://127.0.0.1/x")},
         "error: request: unsupported URL scheme \"ftp\" (only http and https are allowed)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(Json(c.args)));
        EXPECT_EQ(call("request", c.args), c.answer);
    }
    EXPECT_TRUE(api_entries().empty());
    // The refusals come before any traffic: the server saw no call and the capture holds no entry.
    EXPECT_EQ(server.count("/api"), 0u);
    EXPECT_FALSE(control->failure());
}

TEST_F(Requests, ARedirectOutsideTheAllowedHostsEndsTheRun) {
    // The catch block must not let the script carry on after the guard has ended the run, so
    // 'after' may not appear in the output.
    auto r = script("try { app.request('GET', '/away'); } catch (e) { print(e.message); }\nprint('after');");
    // The run's end reaches the script as the refused call or as the
    // engine's stop, whichever comes first.
    EXPECT_TRUE(run->output.empty() || run->output == "the run has ended\n") << run->output;
    // The message names the host the redirect led to, not the one the script asked for.
    EXPECT_EQ(control->failure()->message, "host guard: request redirected to example.com which is outside allowHosts");
    auto entries = api_entries();
    ASSERT_FALSE(entries.empty());
    // The last entry is the blocked hop itself, with the address the redirect pointed at.
    EXPECT_TRUE(entries.back().blocked);
    EXPECT_EQ(entries.back().url, "http://example.com/next");
}

TEST_F(Requests, AnAddressOutsideTheAllowedHostsEndsTheRun) {
    // The answer is "aborted", neither "error: " nor "fail: ", because the whole run ends and not
    // just this call.
    EXPECT_EQ(call("request", {Json("GET"), Json("http://example.com/x?k=s3cret")}), "aborted");
    EXPECT_EQ(control->failure()->message, "host guard: request to example.com is outside allowHosts");
    // The note is written even though the guard stops the request, and its address is masked like
    // that of an allowed one.
    EXPECT_EQ(run->details.arg, (Json{{"method", "GET"}, {"url", "http://example.com/x?k=<secret:pw>"}}));
}

TEST_F(Requests, HttpsServersAreReachedThroughTheGuard) {
    test::HttpServerOptions tls;
    tls.tls = true;
    test::HttpServer secure(test::plain(200, "secure"), tls);
    // The test's own certificate authority is not among the trusted roots:
    // the exchange reaches the server and fails on its certificate.
    const std::string answer = call("request", {Json("GET"), Json(secure.url("/"))});
    // Only the start is compared, as the rest is the TLS library's own wording of the certificate
    // error.
    EXPECT_TRUE(answer.starts_with("fail: GET " + secure.url("/") + ": ")) << answer;
    // Either count shows that the connection got through to the server. Which one rises depends on
    // how far the handshake came before the client gave up.
    EXPECT_GE(secure.handshake_failures() + secure.connections_accepted(), 1);
    // A failed certificate check is a failure of the call, while a host outside the allowed ones
    // ends the run.
    EXPECT_FALSE(control->failure());
}

}  // namespace
}  // namespace mendrel::runner
