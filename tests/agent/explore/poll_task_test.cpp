// The exploration poll in this process against the listener stand-in, its
// waits on the test clock: the back-off and Retry-After after failed polls,
// the thinned failure log, the poll body with its reservations and live
// views, and answers that are not readable.

#include "agent/explore/poll_task.hpp"

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "agent/service/service_support.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;

const std::string kS0 = "10000000-0000-4000-8000-000000000000";
const std::string kS1 = "11111111-1111-4111-8111-111111111111";
const std::string kS2 = "22222222-2222-4222-8222-222222222222";
const std::string kS3 = "33333333-3333-4333-8333-333333333333";
const std::string kS4 = "44444444-4444-4444-8444-444444444444";
const std::string kView = "55555555-5555-4555-8555-555555555555";

Uuid uuid(const std::string& text) { return *Uuid::parse(text); }

std::string request(const std::string& id_digit, const std::string& session, const std::string& op) {
    return R"({"id":"9999999)" + id_digit + R"(-0000-4000-8000-000000000000","session":")" + session +
           R"(","op":")" + op + R"("})";
}

struct PollFixture : ::testing::Test {
    service_test::NoProxyEnv no_proxy;
    test::FrozenClock frozen;
    test::FakeListener listener;
    service_test::Runtime runtime;
    std::shared_ptr<Engines> engines = Engines::create(EnginesSettings{});
    std::shared_ptr<ExploreService> service;
    AbortOnDrop task;

    std::mutex mutex;
    std::condition_variable changed;
    size_t sweeps = 0;
    std::vector<ExploreRequest> served;

    PollFixture() { Clock::use_test_time(); }
    ~PollFixture() override { task = AbortOnDrop(); }

    // Makes the service, lets `before_polls` see it, then starts polling.
    void start(uint32_t limit = 2, bool live = true, const std::function<void()>& before_polls = {}) {
        auto api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt);
        auto relay = LiveRelay::create(live, api, "runner-secret", engines, runtime.executor());
        service = ExploreService::create(api, "runner-secret", engines, limit, false, std::nullopt, relay);
        if (before_polls) before_polls();
        ExplorePollSteps steps;
        steps.sweep = [this](std::shared_ptr<ExploreService>) -> boost::asio::awaitable<void> {
            std::lock_guard lock(mutex);
            ++sweeps;
            co_return;
        };
        steps.serve = [this](std::shared_ptr<ExploreService>, ExploreRequest r) -> boost::asio::awaitable<void> {
            {
                std::lock_guard lock(mutex);
                served.push_back(std::move(r));
            }
            changed.notify_all();
            co_return;
        };
        task = AbortOnDrop(spawn_task(runtime.executor(), explore_poll_task(service, std::move(steps))));
    }
    size_t polls() { return listener.exchanges("explore/poll").size(); }
    void wait_polls(size_t n) { ASSERT_TRUE(listener.wait_exchanges("explore/poll", n)) << n; }
    std::string body(size_t i) { return listener.exchanges("explore/poll").at(i).body; }
    void wait_served(size_t n) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return served.size() >= n; }));
    }
    // The poll task sleeps `wait` after its latest failure, then polls again.
    void expect_wait(std::chrono::seconds wait, size_t polls_before) {
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        Clock::advance(wait - 1ms);
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        EXPECT_EQ(polls(), polls_before) << wait.count();
        Clock::advance(1ms);
        wait_polls(polls_before + 1);
    }
};

TEST(ExplorePollRules, WaitsAndLogThinning) {
    ClientError transport{ClientError::Transport{"connection refused"}};
    const int64_t want[] = {2, 4, 8, 16, 32, 32, 32};
    for (uint32_t n = 1; n <= 7; ++n) EXPECT_EQ(explore_poll_wait(transport, n).count(), want[n - 1]) << n;
    ClientError zero{ClientError::Status{503, "busy", 0}};
    EXPECT_EQ(explore_poll_wait(zero, 4), 16s);  // asks for no pause: the back-off stands
    ClientError later{ClientError::Status{429, "slow", 120}};
    EXPECT_EQ(explore_poll_wait(later, 1), 120s);
    ClientError huge{ClientError::Status{429, "slow", UINT64_MAX}};
    EXPECT_EQ(explore_poll_wait(huge, 1), 3600s);
    ClientError dated{ClientError::Status{503, "busy", std::nullopt}};
    EXPECT_EQ(explore_poll_wait(dated, 3), 8s);
    std::vector<uint32_t> logged;
    for (uint32_t n = 1; n <= 61; ++n)
        if (explore_poll_logs(n)) logged.push_back(n);
    EXPECT_EQ(logged, (std::vector<uint32_t>{1, 20, 40, 60}));
}

TEST_F(PollFixture, BacksOffTo32SecondsAndASuccessStartsAgainAt2) {
    for (int i = 0; i < 6; ++i) listener.script("explore/poll", test::answer(500, "down"));
    listener.script("explore/poll", test::answer(200, R"({"requests":[]})"));
    listener.script("explore/poll", test::answer(502, "bad gateway"));
    start();
    wait_polls(1);
    EXPECT_EQ(body(0), R"({"sessions":[],"capacity":2,"live":[]})");
    expect_wait(2s, 1);
    expect_wait(4s, 2);
    expect_wait(8s, 3);
    expect_wait(16s, 4);
    expect_wait(32s, 5);
    expect_wait(32s, 6);  // the success comes back at once
    expect_wait(1s, 7);   // with nothing: the same poll is held back its second
    expect_wait(2s, 8);
    std::lock_guard lock(mutex);
    EXPECT_EQ(sweeps, 9u);  // one sweep before every poll
}

TEST_F(PollFixture, RetryAfterSecondsAreWaitedExactlyAndADateIsNot) {
    listener.script("explore/poll", test::answer(503, "busy", {{"Retry-After", "0"}}));
    listener.script("explore/poll", test::answer(429, "slow down", {{"Retry-After", "120"}}));
    listener.script("explore/poll", test::answer(503, "busy", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}));
    start();
    wait_polls(1);
    expect_wait(2s, 1);  // Retry-After 0 asks for no pause: the back-off stands
    expect_wait(120s, 2);
    expect_wait(8s, 3);  // the third failure in a row
}

TEST_F(PollFixture, LogsTheFirstAndEveryTwentiethFailureAndNoAnswerStopsThePoll) {
    test::LogCapture logs("warn");
    for (int i = 0; i < 21; ++i) listener.script("explore/poll", test::answer(503, "busy", {{"Retry-After", "0"}}));
    listener.script("explore/poll", test::answer(200, request("1", kS1, "do").insert(0, R"({"requests":[)") + "]}"));
    listener.script("explore/poll", test::answer(200, ""));
    listener.script("explore/poll", test::answer(200, R"({"requests":[{"id":7,"session":")" + kS2 +
                                                          R"(","op":"open"}]})"));
    start();
    // Each failure waits its back-off (Retry-After 0 asks for none):
    // 2, 4, 8, 16, then 32 s.
    for (uint32_t n = 1; n <= 21; ++n) {
        wait_polls(n);
        ASSERT_TRUE(Clock::advance_when_sleeping(1, explore_poll_wait(ClientError{ClientError::Transport{"x"}}, n)));
    }
    wait_polls(22);
    // A request that takes no room leaves the poll as it was: the same
    // poll is held back the rest of its second.
    expect_wait(1s, 22);
    wait_served(1);
    expect_wait(2s, 23);
    expect_wait(4s, 24);  // the second failure in a row after the success
    std::vector<std::string> poll_lines;
    for (const auto& line : logs.lines())
        if (line.find("exploration poll: ") != std::string::npos) poll_lines.push_back(line);
    ASSERT_EQ(poll_lines.size(), 3u);
    EXPECT_NE(poll_lines[0].find("exploration poll: HTTP 503: busy"), std::string::npos) << poll_lines[0];
    EXPECT_NE(poll_lines[0].find("WARN"), std::string::npos) << poll_lines[0];
    EXPECT_NE(poll_lines[0].find("mendrel_agent::explore"), std::string::npos) << poll_lines[0];
    EXPECT_NE(poll_lines[1].find("exploration poll: HTTP 503: busy"), std::string::npos) << poll_lines[1];
    EXPECT_NE(poll_lines[2].find("exploration poll: error decoding response body"), std::string::npos)
        << poll_lines[2];
    std::lock_guard lock(mutex);
    ASSERT_EQ(served.size(), 1u);  // the unreadable answer's request never started
    EXPECT_EQ(served[0].session.text(), kS1);
}

TEST_F(PollFixture, ReservesOpenAndTryOnceUntilTheirLastTaskEnds) {
    listener.script("explore/poll",
                    test::answer(200, R"({"requests":[)" + request("1", kS1, "open") + "," + request("2", kS1, "open") +
                                          "," + request("3", kS2, "do") + "," + request("4", kS3, "try") + "," +
                                          request("5", kS4, "Open") + "]}"));
    // A session the service holds already, before its first poll.
    start(3, true, [&] { service->put_session(uuid(kS0), ExploreSessionEntry{}); });
    wait_polls(2);
    wait_served(5);
    EXPECT_EQ(body(1), R"({"sessions":[")" + kS0 + R"(",")" + kS1 + R"(",")" + kS3 + R"("],"capacity":0,"live":[]})");

    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& id : service->with_state()) out.push_back(id.text());
        return out;
    };
    std::vector<ExploreRequest> got;
    {
        std::lock_guard lock(mutex);
        got = served;
    }
    auto of = [&](const std::string& session, const std::string& op) {
        for (const auto& r : got)
            if (r.session.text() == session && r.op == op) return r;
        ADD_FAILURE() << op;
        return ExploreRequest{};
    };
    service->release(of(kS2, "do"));
    service->release(of(kS4, "Open"));
    EXPECT_EQ(ids(), (std::vector<std::string>{kS0, kS1, kS3}));
    service->release(of(kS1, "open"));
    EXPECT_EQ(ids(), (std::vector<std::string>{kS0, kS1, kS3}));  // its second open still runs
    service->release(of(kS1, "open"));
    service->release(of(kS3, "try"));
    EXPECT_EQ(ids(), (std::vector<std::string>{kS0}));
    service->release(of(kS3, "try"));  // nothing left to give back
    EXPECT_EQ(explore_poll_body(*service).capacity, 2u);
}

// With a limit of 2 and one session held, one new session more is taken
// in: every other `open` or `try` for a new session in the same answer is
// refused with the limit named and never served, while one for the session
// already held (a replacement) is served. Served, eight opens opened eight
// sessions on a limit of 2.
TEST_F(PollFixture, OpensAndTrialsPastTheLimitAreRefusedAndNeverServed) {
    listener.script("explore/poll",
                    test::answer(200, R"({"requests":[)" + request("1", kS1, "open") + "," + request("2", kS2, "open") +
                                          "," + request("3", kS3, "try") + "," + request("4", kS0, "open") + "," +
                                          request("5", kS2, "do") + "," + request("6", kS4, "open") + "]}"));
    start(2, false, [&] { service->put_session(uuid(kS0), ExploreSessionEntry{}); });
    wait_polls(2);
    wait_served(3);
    ASSERT_TRUE(listener.wait_exchanges("explore/answers", 3));
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> got;
        for (const auto& r : served) got.push_back(r.session.text() + " " + r.op);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<std::string>{kS0 + " open", kS1 + " open", kS2 + " do"}));
    }
    const std::string text = explore_limit_text(2);
    EXPECT_NE(text.find("limit of 2 exploration sessions"), std::string::npos) << text;
    std::vector<std::string> answered;
    for (const auto& post : listener.exchanges("explore/answers")) {
        auto body = json::parse(post.body);
        EXPECT_EQ(body.at("answer"), json::Json({{"error", text}})) << post.body;
        answered.push_back(body.at("id").get<std::string>());
    }
    std::sort(answered.begin(), answered.end());
    EXPECT_EQ(answered, (std::vector<std::string>{"99999992-0000-4000-8000-000000000000",
                                                  "99999993-0000-4000-8000-000000000000",
                                                  "99999996-0000-4000-8000-000000000000"}));
    // Two ids held, the one opened again listed twice: nothing to offer.
    EXPECT_EQ(body(1), R"({"sessions":[")" + kS0 + R"(",")" + kS0 + R"(",")" + kS1 + R"("],"capacity":0})");
}

TEST_F(PollFixture, WatchListsOpenAndCloseLiveViews) {
    listener.script("explore/poll",
                    test::answer(200, R"({"requests":[],"watch":[{"view":")" + kView + R"(","frames":false,"session":")" +
                                          kS1 + R"("}]})"));
    listener.script("explore/poll", test::answer(200, R"({"requests":[]})"));
    start();
    wait_polls(2);
    // The third poll is the first again, answered at once: held back the
    // rest of its second.
    expect_wait(1s, 2);
    EXPECT_EQ(body(1), R"({"sessions":[],"capacity":2,"live":[")" + kView + R"("]})");
    EXPECT_EQ(body(2), R"({"sessions":[],"capacity":2,"live":[]})");
}

TEST_F(PollFixture, LiveViewsOffLeaveTheKeyOutAndExplorationOffPollsWithNoCapacity) {
    start(0, false);
    wait_polls(1);
    EXPECT_EQ(body(0), R"({"sessions":[],"capacity":0})");
    auto poll = listener.exchanges("explore/poll").at(0);
    EXPECT_EQ(poll.headers.at("authorization"), "Bearer runner-secret");
}

}  // namespace
}  // namespace mendrel::agent
