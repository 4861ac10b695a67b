// The request guard and the authentication answers of the page event pump:
// decisions on hand-made events, then the real browser against pages served
// here.

#include <gtest/gtest.h>

#include "runner/support/pumped_page.hpp"
#include "support/http_server.hpp"
#include "runner/surfaces/page/context/event_pump.hpp"
#include "runner/surfaces/page/context/intercept.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Calls the header and host decisions with plain values, then feeds hand-made events to an
// EventPump, and finally drives a browser against a local HTTP server. The outcomes are read from
// shared state: the run control holds the failure and the blocked hosts, the page's capture store
// holds refused requests and console warnings, and the frame state holds refused frames. Events in
// one test build on that state, so their order matters. The browser tests start the server, then
// the page with its settings, then navigate and poll for the result; the server's counts show
// which requests left the browser.
TEST(AcceptLanguage, OnlyADifferingHeaderRewritesTheList) {
    BrowserSettings s;
    s.locale = "de-DE";
    struct Case {
        Json headers;
        // No value means the headers stay as they are. Otherwise it is the whole list, with the
        // unchanged headers carried along and the matched name kept in its own letter case.
        std::optional<Json> want;
    } cases[] = {
        {Json::object(), std::nullopt},
        {Json(nullptr), std::nullopt},
        {Json{{"Accept", "*/*"}}, std::nullopt},
        {Json{{"Accept-Language", "de-DE"}}, std::nullopt},
        {Json{{"Accept", "*/*"}, {"accept-LANGUAGE", "en"}},
         Json::array({Json{{"name", "Accept"}, {"value", "*/*"}}, Json{{"name", "accept-LANGUAGE"}, {"value", "de-DE"}}})},
        // A value that is not a text is sent as an empty text.
        {Json{{"Accept-Language", 5}, {"X", 1}},
         Json::array({Json{{"name", "Accept-Language"}, {"value", "de-DE"}}, Json{{"name", "X"}, {"value", ""}}})},
        // Only a 15-byte name counts.
        {Json{{"Accept-Languages", "en"}}, std::nullopt},
    };
    // The rows have no names, so the dumped headers tell which one failed.
    for (auto& c : cases) EXPECT_EQ(accept_language_headers(s, c.headers), c.want) << c.headers.dump();
}

TEST(HttpAuthApplies, OnlyServerChallengesOfBasicOrDigestForTheNamedHosts) {
    HttpAuthSetting auth;
    auth.user = "u";
    auth.hosts = {"site.test", "*.corp.test"};
    EXPECT_TRUE(http_auth_applies_to(auth, "Server", "Basic", "site.test"));
    // The scheme matches in any letter case, and "*.corp.test" covers a.corp.test.
    EXPECT_TRUE(http_auth_applies_to(auth, "Server", "dIgEsT", "a.corp.test"));
    EXPECT_FALSE(http_auth_applies_to(auth, "Proxy", "Basic", "site.test"));
    // Unlike the scheme, the source is compared exactly, so a lower-case "server" is refused.
    EXPECT_FALSE(http_auth_applies_to(auth, "server", "Basic", "site.test"));
    EXPECT_FALSE(http_auth_applies_to(auth, "Server", "NTLM", "site.test"));
    // The wildcard needs a label before the dot: the bare corp.test is not covered by
    // "*.corp.test".
    EXPECT_FALSE(http_auth_applies_to(auth, "Server", "Basic", "corp.test"));
    EXPECT_FALSE(http_auth_applies_to(auth, "Server", "Basic", "other.test"));
}

// A session of nullopt makes an event that came on no page session, as the attach event in SetUp
// does.
CdpEvent event_of(std::string method, std::optional<std::string> session, Json params) {
    return CdpEvent{std::move(method), std::move(session), std::move(params)};
}


// The pump with its first page attached and no executor: decisions only.
class GuardDecisions : public ::testing::Test {
protected:
    // The attach event comes last, so that the pump handles it with its page, run control, hosts,
    // settings and event table in place.
    void SetUp() override {
        pump.first_page = std::make_shared<PageState>();
        pump.first_page->number = 1;
        pump.first_page->capture = std::make_shared<RunCaptureStore>();
        pump.current = pump.first_page;
        pump.run_control = RunControl::make(std::chrono::seconds(60));
        // The pump reads its allowed hosts from this list of its own; the settings built below
        // leave their allow_hosts unset.
        pump.allow_hosts = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"ok.test"});
        auto s = std::make_shared<BrowserSettings>();
        // The inner braces hold user, password and covered hosts. The nullopt after them is the
        // password error, which a test below fills in.
        s->http_auth = HttpAuthSetting{{"user", "pw", {"ok.test"}}, std::nullopt};
        pump.settings = s;
        pump.events = std::make_shared<PageEvents>();
        // Ties session S1 and target T1 to the first page. The tests rely on both: events arrive
        // on S1, and a Document request whose frameId is T1 is the page's own.
        pump.handle_for_testing(event_of("Target.attachedToTarget", std::nullopt,
                       Json{{"sessionId", "S1"}, {"targetInfo", {{"targetId", "T1"}, {"type", "page"}}}}));
    }
    void paused(Json params) { pump.handle_for_testing(event_of("Fetch.requestPaused", "S1", std::move(params))); }

    // The run capture store's records of refused requests.
    std::vector<NetworkEntry> blocked() {
        std::vector<NetworkEntry> out;
        for (const auto& n : pump.first_page->capture->records().network)
            if (n.blocked) out.push_back(n);
        return out;
    }

    EventPump pump;
};

TEST_F(GuardDecisions, APagesOwnDocumentFailsTheRunWhileOtherRequestsRecordTheirHost) {
    // The host is normalised before the comparison: "OK.test." with capitals and a trailing dot
    // still matches ok.test.
    paused(Json{{"requestId", "r0"}, {"request", {{"url", "https://OK.test./a"}}}, {"resourceType", "Document"},
                {"frameId", "T1"}});
    // A data: URL has no host to hold against the list, so it passes without a record.
    paused(Json{{"requestId", "r1"}, {"request", {{"url", "data:text/plain,x"}}}});
    EXPECT_TRUE(blocked().empty());
    EXPECT_EQ(pump.events->requests_in_flight(), 0u);
    EXPECT_FALSE(pump.run_control->failure());

    // An image in the page's own frame is recorded but fails nothing. Its host is listed without
    // the port: evil.test:8080 becomes evil.test.
    paused(Json{{"requestId", "r2"},
                {"networkId", "n2"},
                {"request", {{"url", "http://evil.test:8080/x.png"}, {"method", "POST"}}},
                {"resourceType", "Image"},
                {"frameId", "T1"}});
    // A Document request for frame F9 rather than T1 is a child frame's document, so the run goes
    // on and the refusal is kept under the frame's id.
    paused(Json{{"requestId", "r3"}, {"request", {{"url", "http://frame.test/doc"}}}, {"resourceType", "Document"},
                {"frameId", "F9"}});
    EXPECT_FALSE(pump.run_control->failure());
    EXPECT_EQ(pump.run_control->blocked_hosts().list(), (std::vector<std::string>{"evil.test", "frame.test"}));
    pump.first_page->with_frames([&](FrameState& frames) {
        EXPECT_EQ(frames.blocked_frames.at("F9"),
                  std::make_pair(std::string("frame.test"), std::string("http://frame.test/doc")));
    });
    // A refused request with a network id is in the request table.
    EXPECT_EQ(pump.events->requests_in_flight(), 1u);
    auto captured = blocked();
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].url, "http://evil.test:8080/x.png");
    EXPECT_EQ(captured[0].method, "POST");
    EXPECT_EQ(captured[0].resource_type, "Image");
    EXPECT_EQ(captured[1].url, "http://frame.test/doc");
    // The event for r3 named no method, so the record falls back to GET.
    EXPECT_EQ(captured[1].method, "GET");
    EXPECT_EQ(captured[1].resource_type, "Document");

    // The page's own document names the host and the URL, and adds no host.
    paused(Json{{"requestId", "r4"}, {"request", {{"url", "https://away.test/start?q=1"}}}, {"resourceType", "Document"},
                {"frameId", "T1"}});
    auto failure = pump.run_control->failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "host guard: navigation to away.test is outside allowHosts (https://away.test/start?q=1)");
    EXPECT_EQ(failure->line, std::nullopt);
    EXPECT_EQ(failure->outcome, RunOutcome::Error);
    // Still evil.test and frame.test: away.test is told by the failure instead. The refused
    // request itself is captured all the same, as the third record.
    EXPECT_EQ(pump.run_control->blocked_hosts().list().size(), 2u);
    EXPECT_EQ(blocked().size(), 3u);
}

TEST_F(GuardDecisions, ABlockedWebSocketIsRecordedButFailsNothing) {
    pump.handle_for_testing(event_of("Network.webSocketCreated", "S1", Json{{"requestId", "w1"}, {"url", "wss://evil.test/sock"}}));
    pump.handle_for_testing(event_of("Network.webSocketCreated", "S1", Json{{"requestId", "w2"}, {"url", "wss://ok.test/sock"}}));
    EXPECT_EQ(pump.run_control->blocked_hosts().list(), std::vector<std::string>{"evil.test"});
    EXPECT_FALSE(pump.run_control->failure());
    auto captured = blocked();
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].resource_type, "WebSocket");
    EXPECT_EQ(captured[0].url, "wss://evil.test/sock");
    // The socket events carry request ids, yet a socket is not counted as a request in flight.
    EXPECT_EQ(pump.events->requests_in_flight(), 0u);
}

TEST_F(GuardDecisions, ASecondChallengeForTheSameRequestIsARejection) {
    // The origin is a whole URL; the host taken from it, ok.test, is what is matched and what the
    // warning names.
    Json challenge{{"requestId", "a1"},
                   {"authChallenge", {{"source", "Server"}, {"scheme", "basic"}, {"origin", "https://ok.test"}}}};
    pump.handle_for_testing(event_of("Fetch.authRequired", "S1", challenge));
    // Answered challenges are remembered by session and request id together. The first one gets
    // the credentials and leaves no warning.
    EXPECT_TRUE(pump.auth_answered.contains({std::string("S1"), std::string("a1")}));
    EXPECT_TRUE(pump.first_page->capture->records().console.empty());
    // The same challenge again means the credentials sent before were refused, so this time a
    // warning is written.
    pump.handle_for_testing(event_of("Fetch.authRequired", "S1", challenge));
    // Held in a local, since the entry below refers into it.
    const auto records = pump.first_page->capture->records();
    ASSERT_EQ(records.console.size(), 1u);
    auto& entry = records.console[0];
    EXPECT_EQ(entry.level, "warning");
    EXPECT_EQ(entry.text, "http auth rejected by ok.test");
    EXPECT_EQ(entry.source, "runner");
    EXPECT_EQ(entry.page, 1u);
    // The same request id on another session is a new challenge.
    pump.handle_for_testing(event_of("Fetch.authRequired", std::nullopt, challenge));
    EXPECT_EQ(pump.first_page->capture->records().console.size(), 1u);
    // One request id, two sessions, two keys. Keyed by request id alone, the last challenge would
    // have been taken for a rejection.
    EXPECT_EQ(pump.auth_answered.size(), 2u);
}

TEST_F(GuardDecisions, AnUnresolvedPasswordFailsTheRunOnTheFirstCoveredChallenge) {
    // Copying keeps the user and hosts from SetUp and changes the password error alone.
    auto s = std::make_shared<BrowserSettings>(*pump.settings);
    s->http_auth->password_error = "secret `PW` is not set";
    pump.settings = s;
    pump.handle_for_testing(event_of("Fetch.authRequired", "S1",
                   Json{{"requestId", "a1"},
                        {"authChallenge", {{"source", "Proxy"}, {"scheme", "basic"}, {"origin", "https://ok.test"}}}}));
    // A proxy challenge is not covered by the setting, so the missing password does not matter
    // yet.
    EXPECT_FALSE(pump.run_control->failure());
    pump.handle_for_testing(event_of("Fetch.authRequired", "S1",
                   Json{{"requestId", "a2"},
                        {"authChallenge", {{"source", "Server"}, {"scheme", "Basic"}, {"origin", "https://ok.test"}}}}));
    ASSERT_TRUE(pump.run_control->failure());
    EXPECT_EQ(pump.run_control->failure()->message, "http auth: secret `PW` is not set");
}

// The real browser, with the pump answering.
class Guard : public test::PumpedPage {
protected:
    // Returned as a mutable pointer so that a test can add credentials or a locale before it
    // starts the page.
    std::shared_ptr<BrowserSettings> settings_for(const std::vector<std::string>& hosts) {
        auto s = std::make_shared<BrowserSettings>();
        s->allow_hosts = hosts;
        return s;
    }
    void go(const std::string& url) {
        // An ok reply means the command was answered, not that the page loaded: a blocked
        // navigation is also ok and carries an errorText.
        auto r = send(runner::Cdp::page_navigate, Json{{"url", url}}, page->session_id);
        ASSERT_TRUE(r.ok()) << r.error().display();
    }
    std::string body_text() { return eval(*page, "document.body ? document.body.innerText : ''").get<std::string>(); }
};

test::HttpReply secret_page(const test::HttpRequest& r) {
    if (r.headers.contains("authorization") && r.headers.at("authorization") == "Basic dXNlcjpwdw==")  // user:pw
        return test::html("<html><body>welcome</body></html>");
    // The 401 has a body of its own, which the browser shows once the challenge is cancelled.
    // Tests read "denied" as the sign of that.
    return test::html("<html><body>denied</body></html>", 401, {{"WWW-Authenticate", "Basic realm=\"test\""}});
}

TEST_F(Guard, ChallengesAreAnsweredFromTheTestsCredentials) {
    test::HttpServer server(secret_page);
    // Hosts are listed without a port, though the server's base URL has one.
    auto s = settings_for({"127.0.0.1"});
    s->http_auth = HttpAuthSetting{{"user", "pw", {"127.0.0.1"}}, std::nullopt};
    ASSERT_TRUE(start(s, true));
    go(server.base() + "/secret");
    EXPECT_EQ(eval_until("document.body ? document.body.innerText : ''", "welcome"), "welcome");
    EXPECT_FALSE(page->run_control->failure());
}

TEST_F(Guard, RejectedCredentialsAreCancelledWithAWarning) {
    test::HttpServer server(secret_page);
    auto s = settings_for({"127.0.0.1"});
    s->http_auth = HttpAuthSetting{{"user", "wrong", {"127.0.0.1"}}, std::nullopt};
    ASSERT_TRUE(start(s, true));
    go(server.base() + "/secret");
    EXPECT_EQ(eval_until("document.body ? document.body.innerText : ''", "denied"), "denied");
    // One request without credentials and one with the wrong ones, at the least.
    EXPECT_GE(server.count("/secret"), 2u);
    bool warned = false;
    // Searches all the lines rather than expecting a single one, as the console may hold others.
    for (const auto& c : page->state->capture->records().console)
        warned = warned || (c.text == "http auth rejected by 127.0.0.1" && c.level == "warning");
    EXPECT_TRUE(warned);
}

TEST_F(Guard, AnUnresolvedPasswordFailsTheRunAndCancelsTheChallenge) {
    test::HttpServer server(secret_page);
    auto s = settings_for({"127.0.0.1"});
    s->http_auth = HttpAuthSetting{{"user", "", {"127.0.0.1"}}, "secret `PW` is not set"};
    ASSERT_TRUE(start(s));
    go(server.base() + "/secret");
    // The 401 body appears although the run has failed: the challenge was cancelled and did not
    // leave the navigation hanging.
    EXPECT_EQ(eval_until("document.body ? document.body.innerText : ''", "denied"), "denied");
    ASSERT_TRUE(page->run_control->failure());
    EXPECT_EQ(page->run_control->failure()->message, "http auth: secret `PW` is not set");
}

TEST_F(Guard, RequestsOutsideAllowHostsNeverLeaveTheBrowser) {
    // Declared before the server because the route's handler refers to it, so it also outlives the
    // server.
    std::string other;  // the same server under a host the run does not allow
    test::HttpServer server(test::html("x"));
    server.route("/page", [&](const test::HttpRequest&) {
        return test::html("<html><body>page<img src='" + other + "/pic.png'><iframe src='" + other +
                          "/frame'></iframe><script>fetch('" + other +
                          "/api').catch(() => document.title = 'refused')</script></body></html>");
    });
    // Can be filled in only now, when the port is known; the handler reads it when the page is
    // requested. A request that slipped through would reach this same server and be counted.
    other = "http://localhost:" + std::to_string(server.port());
    ASSERT_TRUE(start(settings_for({"127.0.0.1"})));
    go(server.base() + "/page");
    // The title changes only when the fetch is rejected, so this waits for the refusal to reach
    // the page's script.
    EXPECT_EQ(eval_until("document.title", "refused"), "refused");
    EXPECT_EQ(server.count("/page"), 1u);
    EXPECT_EQ(server.count("/pic.png") + server.count("/frame") + server.count("/api"), 0u);
    // Three refused requests to one host leave a single entry.
    EXPECT_EQ(page->run_control->blocked_hosts().list(), std::vector<std::string>{"localhost"});
    EXPECT_FALSE(page->run_control->failure());
    const FrameState frames = page->state->frames();
    // The iframe is listed here; the image and the fetch are not, as they load no frame.
    ASSERT_EQ(frames.blocked_frames.size(), 1u);
    EXPECT_EQ(frames.blocked_frames.begin()->second.second, other + "/frame");
}

TEST_F(Guard, ARedirectOfThePageOutsideAllowHostsFailsTheRun) {
    std::string other;
    test::HttpServer server(test::html("landed"));
    server.route("/start", [&](const test::HttpRequest&) { return test::redirect(302, other + "/landing"); });
    other = "http://localhost:" + std::to_string(server.port());
    ASSERT_TRUE(start(settings_for({"127.0.0.1"})));
    // Sent directly rather than through go(), because the reply's errorText is checked below.
    auto r = send(runner::Cdp::page_navigate, Json{{"url", server.base() + "/start"}}, page->session_id);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().value("errorText", ""), "net::ERR_BLOCKED_BY_CLIENT");
    EXPECT_EQ(server.count("/landing"), 0u);
    ASSERT_TRUE(page->run_control->failure());
    // The message names the redirect's target and not /start, so the guard judges the redirected
    // request anew.
    EXPECT_EQ(page->run_control->failure()->message,
              "host guard: navigation to localhost is outside allowHosts (" + other + "/landing)");
    EXPECT_TRUE(page->run_control->blocked_hosts().list().empty());
}

TEST_F(Guard, RequestsCarryTheRunsLocale) {
    test::HttpServer server("<html><body>ok</body></html>");
    auto s = settings_for({"127.0.0.1"});
    s->locale = "fr-CA";
    ASSERT_TRUE(start(s));
    go(server.base() + "/");
    EXPECT_EQ(eval_until("document.body ? document.body.innerText : ''", "ok"), "ok");
    ASSERT_FALSE(server.heads().empty());
    // Matching up to the line end proves that the locale is the whole value, with no further
    // languages after it.
    EXPECT_NE(server.heads()[0].find("Accept-Language: fr-CA\r\n"), std::string::npos) << server.heads()[0];
}

}  // namespace
}  // namespace mendrel::runner
