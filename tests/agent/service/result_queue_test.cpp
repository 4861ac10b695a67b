// The in-memory result queue: its limits, its batches, and the upload
// task against the listener stand-in, with its waits on the test clock.

#include "agent/support/case_result.hpp"
#include "agent/support/one_sender.hpp"
#include "agent/service/result_queue.hpp"

#include <gtest/gtest.h>

#include "agent/api/listener_calls.hpp"
#include "agent/service/service_support.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;
using service_test::result_count;
using service_test::results_part;

runner::RunResult result(size_t evidence_bytes = 0, std::string name = "t") {
    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = std::move(name);
    r.started_at = Clock::system_now();
    if (evidence_bytes) {
        runner::Evidence e;
        e.part = "shot";
        e.media_type = "image/png";
        e.bytes.assign(evidence_bytes, 'x');
        r.evidence.push_back(e);
        runner::Step s;
        s.name = "step";
        s.evidence = {0};
        r.steps.push_back(s);
    }
    return r;
}

TEST(ResultQueue, BoundsCountAgeAndEvidence) {
    test::FrozenClock frozen;
    ResultQueue q;
    auto old = result();
    old.started_at = Clock::system_now() - 86400s;
    q.push(test::masked(old));
    q.push(test::masked(result()));  // the day-old one goes, counted
    EXPECT_EQ(q.size(), 1u);
    EXPECT_EQ(q.dropped(), 1u);
    for (int i = 0; i < 100; ++i) q.push(test::masked(result()));
    EXPECT_EQ(q.size(), 100u);
    EXPECT_EQ(q.dropped(), 2u);  // the 101st pushed the oldest out
    q.acknowledge_dropped(5);
    EXPECT_EQ(q.dropped(), 0u);

    // A result that starts in the future stays.
    ResultQueue later;
    auto future = result();
    future.started_at = Clock::system_now() + 3600s;
    later.push(test::masked(future));
    later.expire(Clock::system_now());
    EXPECT_EQ(later.size(), 1u);

    // Over 64 MiB of evidence, the oldest give theirs up first.
    ResultQueue big;
    big.push(test::masked(result(30 << 20)));
    big.push(test::masked(result(30 << 20)));
    big.push(test::masked(result(10 << 20)));
    auto all = big.take_batch(20, UINT64_MAX);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[0]->evidence.empty());
    EXPECT_TRUE(all[0]->steps[0].evidence.empty());
    EXPECT_EQ(all[1]->evidence.size(), 1u);
    EXPECT_EQ(all[2]->evidence.size(), 1u);
}

TEST(ResultQueue, BatchesByCountAndEvidenceBudget) {
    ResultQueue q;
    q.push(test::masked(result(5 << 20)));
    q.push(test::masked(result(5 << 20)));
    q.push(test::masked(result(1 << 20)));
    EXPECT_EQ(q.take_batch(20, kBatchMaxEvidence).size(), 1u);  // 5 + 5 would pass 8 MiB
    ResultQueue lone;
    lone.push(test::masked(result(12 << 20)));
    EXPECT_EQ(lone.take_batch(20, kBatchMaxEvidence).size(), 1u);  // the first always goes
    ResultQueue many;
    for (int i = 0; i < 25; ++i) many.push(test::masked(result()));
    EXPECT_EQ(many.take_batch(kBatchMaxResults, kBatchMaxEvidence).size(), 20u);
    EXPECT_EQ(many.size(), 25u);  // a batch is a copy
}

struct UploadFixture : ::testing::Test {
    service_test::NoProxyEnv no_proxy;
    test::FakeListener listener;
    service_test::Runtime runtime;
    std::shared_ptr<ResultQueue> queue = std::make_shared<ResultQueue>();
    AbortOnDrop task;
    ApiClient api;

    void start() {
        Clock::use_test_time();
        api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt);
        task = AbortOnDrop(spawn_task(runtime.executor(), upload_result_task(api, "runner-secret", queue)));
    }
    // One case poll on the upload's client, as the case loop makes it;
    // true when it was answered with cases.
    bool case_poll() {
        auto answer = boost::asio::co_spawn(runtime.executor(), poll_cases(test_support::one_sender(), api, "runner-secret", CasePollRequest{}),
                                            boost::asio::use_future)
                          .get();
        return std::holds_alternative<CasePoll>(answer);
    }
    // Waits (real time, bounded) until the condition holds; the upload task
    // changes its sleeps at every step, which is when it is looked at. The
    // condition must not ask the clock itself.
    bool until(const std::function<bool()>& done) { return Clock::wait_for_sleepers(1000, 30s, done) || done(); }
    size_t posts() { return listener.exchanges("results").size(); }
};

TEST_F(UploadFixture, BatchesOfTwentyThenTheRestAtOnce) {
    test::FrozenClock frozen;
    for (int i = 0; i < 25; ++i) queue->push(test::masked(result()));
    start();
    ASSERT_TRUE(until([&] { return queue->size() == 0; }));
    auto ups = listener.exchanges("results");
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(result_count(ups[0]), 20u);
    EXPECT_EQ(result_count(ups[1]), 5u);
}

TEST_F(UploadFixture, TooLargeBatchGoesOneByOneUntilAPostSucceeds) {
    test::FrozenClock frozen;
    for (int i = 0; i < 3; ++i) queue->push(test::masked(result()));
    listener.script("results", test::answer(413, "too large"));
    start();
    ASSERT_TRUE(until([&] { return queue->size() == 0; }));
    auto ups = listener.exchanges("results");
    ASSERT_EQ(ups.size(), 3u);
    EXPECT_EQ(result_count(ups[0]), 3u);
    EXPECT_EQ(result_count(ups[1]), 1u);
    EXPECT_EQ(result_count(ups[2]), 2u);
}

TEST_F(UploadFixture, EvidenceRejectedIsResentWithoutIt) {
    test::LogCapture logs("warn");
    test::FrozenClock frozen;
    auto r = result(100);
    const std::string id = r.run_id.text();
    queue->push(test::masked(r));
    listener.script("results", test::answer(200, R"({"items":[{"run_id":")" + id +
                                                      R"(","status":"rejected","reason":"evidence_too_large"}]})"));
    start();
    ASSERT_TRUE(until([&] { return queue->size() == 0; }));
    auto ups = listener.exchanges("results");
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(service_test::upload_parts(ups[0]).size(), 2u);
    EXPECT_EQ(service_test::upload_parts(ups[1]).size(), 1u);
    EXPECT_NE(results_part(ups[1]).find(R"("evidence":[])"), std::string::npos);
    bool logged = false;
    for (const auto& l : logs.lines()) logged = logged || l.find("evidence rejected; resending the result without it") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(UploadFixture, OutageWaitsRetryAfterThenTheBackOff) {
    test::LogCapture logs("warn");
    test::FrozenClock frozen;
    queue->push(test::masked(result()));
    listener.script("results", test::answer(503, "busy", {{"Retry-After", "7"}}));
    listener.script("results", test::answer(500, "broken"));
    start();
    ASSERT_TRUE(until([&] { return posts() == 1; }));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(6900ms);
    Clock::wait_for_sleepers(1, 2s);
    EXPECT_EQ(posts(), 1u);
    // The Retry-After sleep ends; then the wait for a push or 5 seconds.
    Clock::advance(200ms);
    Clock::advance_when_sleeping(1, 5s);
    ASSERT_TRUE(until([&] { return posts() == 2; }));
    // The second failure waits the back-off of two failures: 4 s and a bit.
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(3999ms);
    Clock::wait_for_sleepers(1, 2s);
    EXPECT_EQ(posts(), 2u);
    Clock::advance(1000ms);
    Clock::advance_when_sleeping(1, 5s);
    ASSERT_TRUE(until([&] { return queue->size() == 0; }));
    EXPECT_EQ(posts(), 3u);
    size_t failures = 0;
    for (const auto& l : logs.lines()) failures += l.find("posting results: HTTP 50") != std::string::npos;
    EXPECT_EQ(failures, 2u);
}

// An outage: the upload waits out its back-off while monitors keep
// pushing until the queue is full; pushes leave the sleep alone, and so
// does a case poll the server still refuses. The first exchange the server
// answers and the agent accepts (here a case poll) ends it: everything
// queued goes out at once, on a clock that does not move, and nothing is
// dropped after it.
TEST_F(UploadFixture, AnyAnsweredExchangeEndsTheBackOffAtOnce) {
    test::FrozenClock frozen;
    queue->push(test::masked(result()));
    listener.script("results", test::answer(503, "down"));
    listener.script("cases/poll", test::answer(503, "still down"));
    listener.script("cases/poll", test::answer(200, R"({"cases":[],"cancel":[]})"));
    start();
    ASSERT_TRUE(until([&] { return posts() == 1; }));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    for (int i = 0; i < 99; ++i) queue->push(test::masked(result()));
    EXPECT_FALSE(case_poll());
    Clock::wait_for_sleepers(1, 2s);
    EXPECT_EQ(posts(), 1u);  // neither the pushes nor the refused poll ended the sleep
    EXPECT_EQ(queue->size(), kQueueMaxResults);

    ASSERT_TRUE(case_poll());
    ASSERT_TRUE(until([&] { return queue->size() <= 80; }));
    // Monitors go on finishing while the queue drains.
    for (int i = 0; i < 10; ++i) queue->push(test::masked(result()));
    ASSERT_TRUE(until([&] { return queue->size() == 0; }));
    EXPECT_EQ(queue->dropped(), 0u);
    EXPECT_EQ(listener.stored().size(), 110u);
}

// A check-in answered after failures is one such exchange too.
TEST_F(UploadFixture, ACheckInAfterFailuresEndsTheBackOffAtOnce) {
    test::FrozenClock frozen;
    queue->push(test::masked(result()));
    listener.script("results", test::answer(503, "down"));
    start();
    ASSERT_TRUE(until([&] { return posts() == 1; }));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    for (int i = 0; i < 60; ++i) queue->push(test::masked(result()));
    Clock::wait_for_sleepers(1, 2s);
    EXPECT_EQ(posts(), 1u);  // the pushes did not end the sleep

    auto checkin = boost::asio::co_spawn(runtime.executor(), post_checkin(test_support::one_sender(), api, "runner-secret", StatusReport{}),
                                         boost::asio::use_future)
                       .get();
    ASSERT_TRUE(std::holds_alternative<CheckinResponse>(checkin));
    ASSERT_TRUE(until([&] { return queue->size() == 0; }));
    EXPECT_EQ(posts(), 5u);  // 61 results: 20, 20, 20, 1
    EXPECT_EQ(queue->dropped(), 0u);
}

// A wait the server asked for is kept in full whatever else it answers
// meanwhile: an answered check-in and case poll leave it alone, and the
// batch goes again only once the Retry-After has passed.
TEST_F(UploadFixture, AServerRetryAfterIsKeptWhateverTheServerAnswersMeanwhile) {
    test::FrozenClock frozen;
    queue->push(test::masked(result()));
    listener.script("results", test::answer(503, "busy", {{"Retry-After", "3600"}}));
    listener.script("cases/poll", test::answer(200, R"({"cases":[],"cancel":[]})"));
    start();
    ASSERT_TRUE(until([&] { return posts() == 1; }));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    ASSERT_TRUE(case_poll());
    auto checkin = boost::asio::co_spawn(runtime.executor(), post_checkin(test_support::one_sender(), api, "runner-secret", StatusReport{}),
                                         boost::asio::use_future)
                       .get();
    ASSERT_TRUE(std::holds_alternative<CheckinResponse>(checkin));
    Clock::advance(3599s);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(posts(), 1u);
    // The Retry-After sleep ends; then the wait for a push or 5 seconds.
    Clock::advance(2s);
    Clock::advance_when_sleeping(1, 5s);
    ASSERT_TRUE(until([&] { return queue->size() == 0; }));
    EXPECT_EQ(posts(), 2u);
}

TEST_F(UploadFixture, AnAnswerNamingNoneOfTheBatchWaitsLikeAFailure) {
    test::FrozenClock frozen;
    queue->push(test::masked(result()));
    listener.script("results", test::answer(200, R"({"items":[]})"));
    start();
    ASSERT_TRUE(until([&] { return posts() == 1; }));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::wait_for_sleepers(1, 2s);
    EXPECT_EQ(posts(), 1u);  // not posted again at once
    Clock::advance(3s);
    Clock::advance_when_sleeping(1, 5s);
    ASSERT_TRUE(until([&] { return queue->size() == 0; }));
    EXPECT_EQ(posts(), 2u);
}

}  // namespace
}  // namespace mendrel::agent
