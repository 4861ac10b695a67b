// The API client against a fake agent listener over HTTP and HTTPS: every
// call's request, status errors with Retry-After and cut bodies, transport
// failures, redirects, proxies, the client certificate and the live limit.

#include "agent/support/case_result.hpp"
#include "agent/support/one_sender.hpp"
#include "agent/api/api_client.hpp"

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "agent/api/listener_calls.hpp"
#include "support/runtime.hpp"
#include "support/connect_proxy.hpp"
#include "support/env_guard.hpp"
#include "support/fake_listener.hpp"
#include "support/test_certs.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using test::FakeListener;
using test::ListenerAnswer;

// A runtime of two threads that runs one coroutine to its end at a time.
using Runtime = mendrel::test::Runtime;

const Uuid kClientCaseId = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
const std::string kTestJson = R"({"name":"t","timeout":"30s","script":"s","script_hash":"h"})";

// Every proxy variable cleared for the test, so the machine's own settings
// never leak in.
struct NoProxyEnv {
    test::EnvGuard env{{"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt},
                          {"http_proxy", std::nullopt},  {"ALL_PROXY", std::nullopt},   {"all_proxy", std::nullopt},
                          {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
};

ApiClientSettings short_settings() {
    ApiClientSettings s;
    s.connect_timeout = 5s;
    s.request_timeout = 10s;
    s.live_frame_timeout = 10s;
    return s;
}

ApiClient client_for(const std::string& url, bool tls, ApiClientSettings settings = short_settings(),
                     bool with_identity = false) {
    const auto& c = test::TestCerts::get();
    std::optional<std::string> ca = tls ? std::optional<std::string>(c.ca.string()) : std::nullopt;
    std::optional<std::string> cert, key;
    if (with_identity) {
        cert = c.client.string();
        key = c.client_key.string();
    }
    return build_api_client(url, cert, key, ca, settings);
}

template <class T>
const T& ok(const CallResult<T>& r) {
    if (auto* e = std::get_if<ClientError>(&r)) {
        ADD_FAILURE() << "call failed: " << e->debug();
        static const T none{};
        return none;
    }
    return std::get<T>(r);
}

template <class T>
ClientError failed(const CallResult<T>& r) {
    auto* e = std::get_if<ClientError>(&r);
    if (!e) {
        ADD_FAILURE() << "the call succeeded";
        return ClientError{ClientError::Transport{""}};
    }
    return *e;
}

ClientError::Status status_of(const ClientError& e) {
    auto* s = std::get_if<ClientError::Status>(&e.kind);
    EXPECT_NE(s, nullptr) << e.debug();
    return s ? *s : ClientError::Status{};
}

std::string header(const test::HttpRequest& r, const std::string& name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? "<none>" : it->second;
}

class ApiClientTest : public ::testing::TestWithParam<bool> {
protected:
    bool tls() const { return GetParam(); }
    NoProxyEnv env;
    Runtime rt;
};

TEST_P(ApiClientTest, EveryCallSendsItsRequestAndReadsItsAnswer) {
    FakeListener listener({.tls = tls()});
    auto api = client_for(listener.url() + "//", tls());
    const std::string token = listener.options().runner_token;

    auto enrolled = rt.run(post_enroll(test_support::one_sender(), api, listener.options().enrollment_token,
                                       HostFacts{"h", "windows", "x86_64", "1.1.0", std::nullopt, std::nullopt}));
    EXPECT_EQ(ok(enrolled).token, token);
    StatusReport report;
    report.version = "1.1.0";
    EXPECT_EQ(ok(rt.run(post_checkin(test_support::one_sender(), api, token, report))).next_checkin_s, 60u);
    EXPECT_EQ(ok(rt.run(get_config(test_support::one_sender(), api, token))).abi, 1u);
    listener.script("cases/poll", test::answer(200, R"({"cases":[],"cancel":[")" + kClientCaseId.text() + R"("]})"));
    EXPECT_EQ(ok(rt.run(poll_cases(test_support::one_sender(), api, token, CasePollRequest{{1, false}, {}}))).cancel.size(), 1u);
    listener.script("explore/poll", test::answer(200, R"({"requests":[]})"));
    EXPECT_TRUE(ok(rt.run(poll_explore(test_support::one_sender(), api, token, ExplorePollBody{{}, 1, std::nullopt}))).requests.empty());
    ok(rt.run(post_explore_answer(test_support::one_sender(), api, token, ExploreAnswerBody{kClientCaseId, MaskedAnswer::empty()})));
    ok(rt.run(post_unpair(test_support::one_sender(), api, token)));
    EXPECT_EQ(rt.run(post_live_frame(test_support::one_sender(), api, token, kClientCaseId, LiveFrame{3, std::nullopt, std::nullopt})),
              LivePostOutcome::Watching);

    auto all = listener.exchanges();
    ASSERT_EQ(all.size(), 8u);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"POST", "enroll"},          {"POST", "checkin"},         {"GET", "config"},
        {"POST", "cases/poll"},      {"POST", "explore/poll"},    {"POST", "explore/answers"},
        {"POST", "unpair"},          {"POST", "live/" + kClientCaseId.text()}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(all[i].method, want[i].first);
        EXPECT_EQ(all[i].target, FakeListener::kPrefix + want[i].second);
        EXPECT_EQ(header(all[i], "user-agent"), "mendrel-agent/1.1.0");
        EXPECT_EQ(header(all[i], "accept"), "*/*");
        std::string bearer = i == 0 ? listener.options().enrollment_token : token;
        EXPECT_EQ(header(all[i], "authorization"), "Bearer " + bearer);
    }
    EXPECT_EQ(all[0].body, R"({"hostname":"h","os":"windows","arch":"x86_64","version":"1.1.0"})");
    EXPECT_EQ(header(all[0], "content-type"), "application/json");
    EXPECT_EQ(header(all[2], "content-type"), "<none>");
    EXPECT_EQ(all[2].body, "");
    EXPECT_EQ(header(all[6], "content-type"), "<none>");
    EXPECT_EQ(all[6].body, "");
    EXPECT_EQ(all[7].body, R"({"seq":3})");
    // One connection serves them all.
    EXPECT_EQ(listener.server().connections_accepted(), 1);
}

TEST_P(ApiClientTest, ResultsGoAsMultipartWithTheirEvidence) {
    FakeListener listener({.tls = tls()});
    auto api = client_for(listener.url(), tls());
    runner::RunResult a;
    a.run_id = kClientCaseId;
    a.test = "t";
    a.evidence.push_back(runner::Evidence{"shot-1", 1, runner::EvidenceKind::Screenshot, "image/png",
                                          std::string("\x89PNG\r\n\0bin", 10)});
    runner::RunResult b = a;
    b.run_id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    b.evidence.clear();
    const runner::MaskedResult ma = test::masked(a);
    const runner::MaskedResult mb = test::masked(b);
    auto got = rt.run(post_results(test_support::one_sender(), api, listener.options().runner_token, {&ma, &mb}));
    ASSERT_EQ(ok(got).items.size(), 2u);
    EXPECT_EQ(ok(got).items[1].run_id, b.run_id);

    auto req = listener.exchanges("results").at(0);
    EXPECT_EQ(header(req, "content-type").rfind("multipart/form-data; boundary=", 0), 0u);
    auto parts = test::form_parts(header(req, "content-type"), req.body);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[0].name, "results");
    EXPECT_FALSE((*parts)[0].file_name);
    EXPECT_EQ((*parts)[0].content_type, "application/json");
    EXPECT_EQ((*parts)[0].data, write_results_array({&ma, &mb}));
    EXPECT_EQ((*parts)[1].name, "shot-1");
    EXPECT_EQ((*parts)[1].file_name, "shot-1");
    EXPECT_EQ((*parts)[1].content_type, "image/png");
    EXPECT_EQ((*parts)[1].data, a.evidence[0].bytes);

    // A single result without evidence is one part.
    rt.run(post_results(test_support::one_sender(), api, listener.options().runner_token, {&mb}));
    auto one = listener.exchanges("results").at(1);
    EXPECT_EQ(test::form_parts(header(one, "content-type"), one.body)->size(), 1u);

    // A media type that is none fails before anything is sent.
    a.evidence[0].media_type = "not a type";
    const runner::MaskedResult bad_a = test::masked(a);
    auto bad = failed(rt.run(post_results(test_support::one_sender(), api, listener.options().runner_token, {&bad_a})));
    EXPECT_TRUE(std::get<ClientError::Transport>(bad.kind).not_sent);
    EXPECT_EQ(bad.text().rfind("builder error for url (" + listener.url() + "/agent/v1/mendrel-agent/results)", 0), 0u)
        << bad.text();
    EXPECT_EQ(listener.exchanges("results").size(), 2u);
}

TEST_P(ApiClientTest, StatusErrorsKeepRetryAfterAndACutBody) {
    FakeListener listener({.tls = tls()});
    auto api = client_for(listener.url(), tls());
    const std::string token = listener.options().runner_token;
    auto checkin = [&] { return failed(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{}))); };

    struct Case {
        ListenerAnswer answer;
        uint16_t status;
        std::string body;
        std::optional<uint64_t> retry_after;
    };
    std::string invalid = "ab\xff" + std::string(497, 'c');  // 500 bytes; 502 once mended
    std::vector<Case> cases = {
        {test::answer(503, "busy", {{"Retry-After", "120"}}), 503, "busy", 120},
        {test::answer(429, "", {{"retry-after", " \t7 "}, {"Retry-After", "9"}}), 429, "", 7},
        {test::answer(503, "", {{"Retry-After", "+5"}}), 503, "", 5},
        {test::answer(503, "", {{"Retry-After", "0"}}), 503, "", 0},
        {test::answer(503, "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}), 503, "", std::nullopt},
        {test::answer(503, "", {{"Retry-After", "18446744073709551616"}}), 503, "", 18446744073709551615ull},
        {test::answer(503, "", {{"Retry-After", "18446744073709551615"}}), 503, "", 18446744073709551615ull},
        {test::answer(304, ""), 304, "", std::nullopt},
        {test::answer(500, std::string(501, 'x')), 500, std::string(500, 'x'), std::nullopt},
        {test::answer(500, std::string(500, 'y')), 500, std::string(500, 'y'), std::nullopt},
        {test::answer(500, invalid), 500, "ab\xEF\xBF\xBD" + std::string(495, 'c'), std::nullopt},
        {test::answer(502, std::string(3 << 20, 'z')), 502, std::string(500, 'z'), std::nullopt},
    };
    ListenerAnswer endless = test::answer(500, "");
    endless.endless = true;
    cases.push_back({endless, 500, std::string(500, 'x'), std::nullopt});
    for (auto& c : cases) {
        listener.script("checkin", c.answer);
        auto s = status_of(checkin());
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.body, c.body) << c.status;
        EXPECT_EQ(s.retry_after, c.retry_after) << c.status;
    }
    // The listener is still reachable after the dropped connections.
    EXPECT_EQ(ok(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{}))).next_checkin_s, 60u);
    // A wrong bearer.
    auto denied = status_of(failed(rt.run(post_checkin(test_support::one_sender(), api, "wrong", StatusReport{}))));
    EXPECT_EQ(denied.status, 401);
}

TEST_P(ApiClientTest, TransportErrorsNameTheFailureAndTheUrl) {
    FakeListener listener({.tls = tls()});
    auto settings = short_settings();
    auto api = client_for(listener.url(), tls(), settings);
    // Answers that never come whole meet a short request limit; the others
    // have the usual one, however long a loaded machine takes over them.
    settings.request_timeout = 300ms;
    auto hasty = client_for(listener.url(), tls(), settings);
    const std::string token = listener.options().runner_token;
    const std::string url = listener.url() + "/agent/v1/mendrel-agent/checkin";
    auto checkin = [&] { return failed(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{}))).text(); };
    auto hasty_checkin = [&] { return failed(rt.run(post_checkin(test_support::one_sender(), hasty, token, StatusReport{}))).text(); };

    listener.script("checkin", test::answer(200, R"({"next_checkin_s":"x"})"));
    EXPECT_EQ(checkin(), "error decoding response body for url (" + url +
                             "): invalid type: string \"x\", expected u64 at line 1 column 21");
    listener.script("checkin", test::answer(200, "5"));
    EXPECT_EQ(checkin(), "error decoding response body for url (" + url +
                             "): invalid type: integer `5`, expected struct CheckinResponse at line 1 column 1");
    ListenerAnswer held;
    held.hold = true;
    listener.script("checkin", held);
    EXPECT_EQ(hasty_checkin(), "error sending request for url (" + url + "): operation timed out");
    ListenerAnswer closed;
    closed.close_unanswered = true;
    listener.script("checkin", closed);
    // On a connection of its own: curl sends again once when a reused
    // connection closes unanswered.
    auto fresh = client_for(listener.url(), tls(), short_settings());
    EXPECT_EQ(failed(rt.run(post_checkin(test_support::one_sender(), fresh, token, StatusReport{}))).text().rfind(
                  "error sending request for url (" + url + "): ", 0),
              0u);
    ListenerAnswer endless = test::answer(200, "");
    endless.endless = true;
    listener.script("checkin", endless);
    auto big = checkin();
    EXPECT_EQ(big.rfind("request or response body error for url (" + url + "): ", 0), 0u) << big;
    ListenerAnswer slow = test::answer(200, "{}");
    slow.delay = 2s;
    listener.script("checkin", slow);
    EXPECT_EQ(hasty_checkin(), "error sending request for url (" + url + "): operation timed out");

    auto nowhere = client_for("http://127.0.0.1:1", false, settings);
    auto refused = failed(rt.run(post_checkin(test_support::one_sender(), nowhere, token, StatusReport{}))).text();
    EXPECT_EQ(refused.rfind("error sending request for url (http://127.0.0.1:1/agent/v1/mendrel-agent/checkin): ", 0),
              0u)
        << refused;
    auto unusable = client_for("not a url", false, settings);
    auto built = failed(rt.run(post_checkin(test_support::one_sender(), unusable, token, StatusReport{})));
    EXPECT_EQ(built.text().rfind("builder error", 0), 0u) << built.text();
}

TEST_P(ApiClientTest, RedirectsAreFollowedWithinLimits) {
    FakeListener listener({.tls = tls()});
    FakeListener other({.tls = tls()});
    auto api = client_for(listener.url(), tls());
    const std::string token = listener.options().runner_token;
    const std::string path = FakeListener::kPrefix + "checkin";

    listener.script("checkin", test::answer(307, "", {{"Location", path}}));
    EXPECT_EQ(ok(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{}))).next_checkin_s, 60u);
    EXPECT_EQ(listener.exchanges("checkin").size(), 2u);

    // Another origin never gets the bearer.
    listener.script("checkin", test::answer(307, "", {{"Location", other.url() + path}}));
    auto moved = status_of(failed(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{}))));
    EXPECT_EQ(moved.status, 401);
    ASSERT_EQ(other.exchanges().size(), 1u);
    EXPECT_EQ(header(other.exchanges()[0], "authorization"), "<none>");

    for (int i = 0; i < 11; ++i) listener.script("checkin", test::answer(302, "", {{"Location", path}}));
    auto many = failed(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{}))).text();
    EXPECT_EQ(many.rfind("error following redirect for url (" + listener.url() + path + ")", 0), 0u) << many;

    if (tls()) {
        FakeListener plain_listener;
        listener.script("checkin", test::answer(302, "", {{"Location", plain_listener.url() + path}}));
        auto down = failed(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{}))).text();
        EXPECT_EQ(down.rfind("error following redirect for url (", 0), 0u) << down;
        EXPECT_TRUE(plain_listener.exchanges().empty());
    }
}

TEST_P(ApiClientTest, ServerUrlSlashesAndPaths) {
    FakeListener listener({.tls = tls()});
    for (std::string suffix : {"", "/", "///"}) {
        auto api = client_for(listener.url() + "/base" + suffix, tls());
        EXPECT_EQ(api_url(api, "/agent/v1/mendrel-agent/checkin"), listener.url() + "/base/agent/v1/mendrel-agent/checkin");
        rt.run(post_checkin(test_support::one_sender(), api, listener.options().runner_token, StatusReport{}));
    }
    for (const auto& r : listener.exchanges()) EXPECT_EQ(r.target, "/base/agent/v1/mendrel-agent/checkin");
    EXPECT_EQ(build_api_client("///", {}, {}, {}).base, "");
}

TEST_P(ApiClientTest, LiveFramesMapEveryAnswerToAnOutcome) {
    FakeListener listener({.tls = tls()});
    auto settings = short_settings();
    auto api = client_for(listener.url(), tls(), settings);
    // Only the held answer meets the short live-frame limit.
    settings.live_frame_timeout = 300ms;
    auto hasty = client_for(listener.url(), tls(), settings);
    const std::string endpoint = "live/" + kClientCaseId.text();
    struct Case {
        ListenerAnswer answer;
        LivePostOutcome want;
    };
    ListenerAnswer held;
    held.hold = true;
    std::vector<Case> cases = {
        {test::answer(200, R"({"watching":false})"), LivePostOutcome::Stop},
        {test::answer(200, R"({"watching":"yes"})"), LivePostOutcome::Retry},
        {test::answer(404, ""), LivePostOutcome::Stop},
        {test::answer(410, ""), LivePostOutcome::Stop},
        {test::answer(501, ""), LivePostOutcome::Stop},
        {test::answer(408, ""), LivePostOutcome::Retry},
        {test::answer(429, ""), LivePostOutcome::Retry},
        {test::answer(500, ""), LivePostOutcome::Retry},
        {test::answer(503, ""), LivePostOutcome::Retry},
        {held, LivePostOutcome::Retry},
    };
    for (auto& c : cases) {
        listener.script(endpoint, c.answer);
        const auto& client = c.answer.hold ? hasty : api;
        EXPECT_EQ(rt.run(post_live_frame(test_support::one_sender(), client, listener.options().runner_token, kClientCaseId, LiveFrame{})), c.want)
            << c.answer.status;
    }
}

TEST_P(ApiClientTest, ClientCertificateIsPresentedWhenGiven) {
    FakeListener listener({.tls = true, .client_auth = true});
    if (!tls()) {
        // Without the identity the handshake fails.
        auto api = client_for(listener.url(), true);
        auto e = failed(rt.run(post_checkin(test_support::one_sender(), api, listener.options().runner_token, StatusReport{}))).text();
        EXPECT_EQ(e.rfind("error sending request for url (", 0), 0u) << e;
        return;
    }
    auto api = client_for(listener.url(), true, short_settings(), true);
    ok(rt.run(post_checkin(test_support::one_sender(), api, listener.options().runner_token, StatusReport{})));
    EXPECT_EQ(listener.server().handshake_failures(), 0);
}

TEST_P(ApiClientTest, AnAbandonedPollLeavesTheClientUsable) {
    FakeListener listener({.tls = tls()});
    auto api = client_for(listener.url(), tls());
    const std::string token = listener.options().runner_token;
    using namespace asio::experimental::awaitable_operators;
    // The stop comes once the listener holds the poll.
    asio::steady_timer stop(rt.executor(), asio::steady_timer::time_point::max());
    std::thread stopper([&] {
        listener.server().wait_request(FakeListener::kPrefix + "cases/poll", 10s);
        asio::post(stop.get_executor(), [&] { stop.cancel(); });
    });
    auto first = rt.run([&]() -> asio::awaitable<std::variant<CasePoll, ClientError, std::tuple<boost::system::error_code>>> {
        const CasePollRequest request;
        co_return co_await (poll_cases(test_support::one_sender(), api, token, request) ||
                            stop.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    }());
    stopper.join();
    EXPECT_EQ(first.index(), 2u) << (first.index() == 1 ? std::get<1>(first).debug() : "answered");
    EXPECT_EQ(listener.exchanges("cases/poll").size(), 1u);
    ok(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{})));
}

TEST_P(ApiClientTest, ARestartedListenerIsReachedAgain) {
    auto first = std::make_unique<FakeListener>(FakeListener::Options{.tls = tls()});
    const uint16_t port = first->port();
    auto api = client_for(first->url(), tls());
    const std::string token = first->options().runner_token;
    ok(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{})));
    first.reset();
    FakeListener second({.tls = tls(), .port = port});
    ok(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{})));
    EXPECT_EQ(second.exchanges("checkin").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ApiClientTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST(ApiClientProxy, ProxiesComeFromTheEnvironmentOnce) {
    Runtime rt;
    FakeListener listener({.tls = true});
    test::ConnectProxy proxy;
    const std::string token = listener.options().runner_token;
    {
        NoProxyEnv clear;
        test::EnvGuard env{{"HTTPS_PROXY", proxy.url()}};
        auto api = client_for(listener.url(), true);
        ::unsetenv("HTTPS_PROXY");  // read once, at build
        ok(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{})));
        ASSERT_EQ(proxy.requests().size(), 1u);
        EXPECT_EQ(proxy.requests()[0], "CONNECT 127.0.0.1:" + std::to_string(listener.port()) + " HTTP/1.1");
    }
    {
        NoProxyEnv clear;
        test::EnvGuard env{{"all_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}};
        auto api = client_for(listener.url(), true);
        ok(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{})));
        EXPECT_EQ(proxy.requests().size(), 1u);  // bypassed
    }
    {
        NoProxyEnv clear;
        test::EnvGuard env{{"https_proxy", proxy.url()}};
        auto api = client_for(listener.url(), true);
        ok(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{})));
        EXPECT_EQ(proxy.requests().size(), 2u);
    }
    {
        // A plain http server URL takes HTTP_PROXY, not HTTPS_PROXY; this
        // proxy tunnels only, so the exchange fails through it.
        NoProxyEnv clear;
        FakeListener plain;
        test::EnvGuard env{{"HTTP_PROXY", proxy.url()}};
        auto api = client_for(plain.url(), false);
        failed(rt.run(post_checkin(test_support::one_sender(), api, token, StatusReport{})));
        EXPECT_EQ(proxy.requests().size(), 3u);
        EXPECT_TRUE(plain.exchanges().empty());
    }
}

TEST(ApiClientParts, RetryAfterForms) {
    struct Case {
        std::string text;
        std::optional<uint64_t> want;
    };
    const Case cases[] = {{"120", 120},       {" \t7\t ", 7},   {"+5", 5},         {"0", 0},
                          {"-5", {}},         {"5.0", {}},      {"1e3", {}},       {"", {}},
                          {"+", {}},          {"++5", {}},      {"18446744073709551615", UINT64_MAX},
                          {"18446744073709551616", UINT64_MAX}, {"99999999999999999999", UINT64_MAX},          {"7\xc3\xa9", {}}, {"Wed, 21 Oct 2015 07:28:00 GMT", {}}};
    for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.text), c.want) << c.text;
}

TEST(ApiClientParts, MediaTypes) {
    for (const char* good : {"image/png", "application/json; charset=utf-8", "text/plain;a=\"b c\"", "a/b ; x=y"})
        EXPECT_TRUE(valid_media_type(good)) << good;
    for (const char* bad : {"", "image", "image/", "/png", "not a type", "a/b;", "a/b; x", "a/b;x=\"y", "a/b\r\n"})
        EXPECT_FALSE(valid_media_type(bad)) << bad;
}

TEST(ApiClientParts, BuildFailuresNameTheirCause) {
    const auto& c = test::TestCerts::get();
    try {
        build_api_client("https://x", c.client.string(), std::nullopt, std::nullopt);
        ADD_FAILURE() << "built";
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "a client certificate needs both the certificate and the key");
    }
    auto empty = c.dir / "empty.pem";
    std::ofstream(empty) << "nothing\n";
    try {
        build_api_client("https://x", std::nullopt, std::nullopt, empty.string());
        ADD_FAILURE() << "built";
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), empty.string() + " holds no PEM certificate");
    }
}

TEST(ApiClientParts, DebugForms) {
    ClientError s{ClientError::Status{503, "busy \"now\"", 30}};
    EXPECT_EQ(s.debug(), R"(Status { status: 503, body: "busy \"now\"", retry_after: Some(30) })");
    ClientError none{ClientError::Status{401, "", std::nullopt}};
    EXPECT_EQ(none.debug(), R"(Status { status: 401, body: "", retry_after: None })");
    EXPECT_EQ(none.text(), "HTTP 401: ");
    EXPECT_EQ((ClientError{ClientError::Transport{"error sending request"}}.debug()),
              R"(Transport("error sending request"))");
}

}  // namespace
}  // namespace mendrel::agent
