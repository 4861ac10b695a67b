// Posting an exploration answer on the test clock: the body, the waits of
// 1, 2, 4 and 8 seconds between attempts, the end right after the fifth
// failure, and no second attempt after a client error.

#include "agent/explore/answer_post.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "agent/service/service_support.hpp"
#include "runner/api/masking.hpp"
#include "support/clock_steps.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;

const std::string kRequest = "67e55044-10b1-426f-9247-bb680e5fe0c8";

struct AnswerPost : ::testing::Test {
    service_test::NoProxyEnv no_proxy;
    test::FrozenClock frozen;
    test::FakeListener listener;
    service_test::Runtime runtime;

    // Posts one answer to its end; the clock moves on a second at a time
    // while the post waits. Gives the time the post took.
    Clock::duration post() {
        auto api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt);
        const MaskedAnswer answer = MaskedAnswer::error(TextMasker::fixed("x"));
        const auto start = Clock::now();
        test::run_stepping_clock(runtime.executor(),
                                 post_explore_answer_retrying(api, "runner-secret", *Uuid::parse(kRequest), answer),
                                 1s);
        return Clock::now() - start;
    }
    std::vector<std::string> warnings(const test::LogCapture& logs, const std::string& text) {
        std::vector<std::string> out;
        for (const auto& line : logs.lines())
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }
};

TEST_F(AnswerPost, DeliveredAtOnceWithItsBody) {
    test::LogCapture logs("warn");
    EXPECT_EQ(post(), 0s);
    auto sent = listener.exchanges("explore/answers");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"id":")" + kRequest + R"(","answer":{"error":"x"}})");
    EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer runner-secret");
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(AnswerPost, FiveAttemptsThenDroppedWithoutALastWait) {
    test::LogCapture logs("warn");
    for (int i = 0; i < 6; ++i) listener.script("explore/answers", test::answer(500, "down"));
    EXPECT_EQ(post(), 15s);  // 1 + 2 + 4 + 8
    EXPECT_EQ(listener.exchanges("explore/answers").size(), 5u);
    auto lines = warnings(logs, "exploration answer: HTTP 500: down");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find(kRequest), std::string::npos) << lines[0];
}

TEST_F(AnswerPost, RetriesTooManyRequestsAndServerErrorsUntilDelivered) {
    listener.script("explore/answers", test::answer(429, "slow down", {{"Retry-After", "60"}}));
    listener.script("explore/answers", test::answer(503, "busy"));
    EXPECT_EQ(post(), 3s);  // Retry-After plays no part
    EXPECT_EQ(listener.exchanges("explore/answers").size(), 3u);
}

TEST_F(AnswerPost, ClientErrorsAreNotRetried) {
    for (unsigned status : {400u, 401u, 403u, 404u, 422u}) {
        test::LogCapture logs("warn");
        const size_t before = listener.exchanges("explore/answers").size();
        listener.script("explore/answers", test::answer(status, "no"));
        EXPECT_EQ(post(), 0s) << status;
        EXPECT_EQ(listener.exchanges("explore/answers").size(), before + 1) << status;
        EXPECT_EQ(warnings(logs, "exploration answer rejected: HTTP " + std::to_string(status) + ": no").size(), 1u);
    }
}

// Many answers at once go out a few at a time: the listener sees at most
// eight posts in flight, and every answer is delivered once.
TEST_F(AnswerPost, ManyAnswersAtOnceGoOutAFewAtATime) {
    constexpr int kAnswers = 30;
    std::mutex mutex;
    std::condition_variable changed;
    int inflight = 0, most = 0, arrived = 0;
    // Each post is held until eight are in hand or every one has come, so
    // that posts let through together are seen together.
    listener.route("explore/answers", [&](const test::HttpRequest&) {
        std::unique_lock lock(mutex);
        ++arrived;
        most = std::max(most, ++inflight);
        changed.notify_all();
        changed.wait(lock, [&] { return inflight >= 8 || arrived == kAnswers; });
        --inflight;
        return test::plain(200, "{}", {{"Content-Type", "application/json"}});
    });
    auto api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt);
    std::vector<std::future<void>> posts;
    for (int i = 0; i < kAnswers; ++i)
        posts.push_back(runtime.spawn(post_explore_answer_retrying(api, "runner-secret", Uuid::v4(), MaskedAnswer::empty())));
    for (auto& p : posts) p.get();
    EXPECT_EQ(arrived, kAnswers);
    EXPECT_LE(most, 8);
}

}  // namespace
}  // namespace mendrel::agent
