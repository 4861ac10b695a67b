// The case loop against a listener whose poll answers the test lets go of
// one by one, its waits on the test clock: the warnings and back-off of
// failed polls (the 1st and every 20th warned, the 10 s / 60 s caps,
// Retry-After cut to the cap), the uploader woken when polls get through
// again, primary and further polls, and at most 16 polls in flight.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "agent/cases/case_loop.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;
using json::Json;

const std::string kPollPath = "/agent/v1/mendrel-agent/cases/poll";

// Answers polls in order from a script; a poll past the script, or one
// scripted as held, waits until the test lets it go (or the server stops).
class PollServer {
public:
    PollServer() : server_([this](const test::HttpRequest&) { return answer(); }, {.keep_alive = true}) {}
    ~PollServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
    }

    void script(test::HttpReply reply) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(reply));
    }
    // Lets the oldest held poll go with an empty answer.
    void release_one() {
        {
            std::lock_guard lock(mutex_);
            ++released_;
        }
        changed_.notify_all();
    }
    std::string url() const { return server_.base(); }
    bool wait_polls(size_t n) { return server_.wait_count(kPollPath, n, 30s); }
    size_t polls() {
        size_t n = 0;
        for (const auto& r : server_.requests()) n += r.path() == kPollPath;
        return n;
    }
    Json body(size_t i) {
        std::vector<test::HttpRequest> polls;
        for (const auto& r : server_.requests())
            if (r.path() == kPollPath) polls.push_back(r);
        return json::parse(polls.at(i).body);
    }

private:
    test::HttpReply answer() {
        std::unique_lock lock(mutex_);
        if (!script_.empty()) {
            auto reply = std::move(script_.front());
            script_.pop_front();
            return reply;
        }
        const size_t ticket = held_++;
        changed_.wait(lock, [&] { return stopping_ || released_ > ticket; });
        if (stopping_) return test::hang_reply();
        return empty();
    }

public:
    static test::HttpReply empty() {
        return test::plain(200, R"({"cases":[],"cancel":[]})", {{"Content-Type", "application/json"}});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<test::HttpReply> script_;
    size_t held_ = 0;
    size_t released_ = 0;
    bool stopping_ = false;
    test::HttpServer server_;
};

runner::RunResult spooled(uint32_t attempt = 1) {
    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = "t";
    r.case_id = Uuid::v4();
    r.attempt = attempt;
    return r;
}

class CaseLoop : public ::testing::Test {
protected:
    CaseLoop() {
        Clock::use_test_time();
        engines = Engines::create({});
        engines->browser.status.available = true;
        CaseSpool spool;  // in memory
        spool.budget = kDiskSpoolBudget;
        worker = std::make_shared<CaseWorker>(build_api_client(server.url(), std::nullopt, std::nullopt, std::nullopt),
                                              "runner-secret", engines, std::move(spool), 2, pool);
    }
    ~CaseLoop() override {
        task = AbortOnDrop();
        pool.join();
    }

    // Only the loop: the uploader would take the wake-ups under test.
    void start() { task = AbortOnDrop(spawn_task(runtime.executor(), case_loop(worker))); }
    // The loop asleep again after the clock moved on by `d`: it has made
    // at least one pass since.
    void pass(Clock::duration d) {
        Clock::advance(d);
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
    }
    bool upload_woken() { return worker->upload.wait_until(std::chrono::steady_clock::now()); }
    void hold_a_result() {
        worker->with_spool([](CaseSpool& s) { s.spool_result(spooled()); });
    }

    testing::EnvGuard no_proxy{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                               {"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                               {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt}};
    test::FrozenClock frozen;
    PollServer server;
    boost::asio::thread_pool pool{1};
    testing::Runtime runtime;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<CaseWorker> worker;
    AbortOnDrop task;
};

size_t warnings(const test::LogCapture& logs) {
    size_t n = 0;
    for (const auto& l : logs.lines()) n += l.find("cases poll: HTTP 503") != std::string::npos;
    return n;
}

// With nothing held the back-off doubles from 2 s up to its cap of 60 s; the
// 1st and every 20th failure in a row are warned of; the first poll that
// gets through wakes the uploader and starts the count over.
TEST_F(CaseLoop, FailedPollsBackOffToSixtySecondsAndWarnAtTheFirstAndEveryTwentieth) {
    test::LogCapture logs("mendrel_agent::cases=warn");
    for (int i = 0; i < 21; ++i) server.script(test::plain(503, "down"));
    server.script(PollServer::empty());
    server.script(test::plain(503, "down"));
    start();
    for (size_t failures = 1; failures <= 21; ++failures) {
        SCOPED_TRACE(failures);
        ASSERT_TRUE(server.wait_polls(failures));
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        EXPECT_EQ(warnings(logs), failures < 20 ? 1u : 2u);
        EXPECT_FALSE(upload_woken());
        // 2^failures seconds, at most 60, plus under a second.
        const auto wait = std::chrono::seconds(std::min<uint64_t>(uint64_t(1) << std::min<size_t>(failures, 10), 60));
        pass(wait - 100ms);
        EXPECT_EQ(server.polls(), failures);
        Clock::advance(1100ms);
    }
    ASSERT_TRUE(server.wait_polls(23));  // the 22nd got through; the 23rd fails anew
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_TRUE(upload_woken());
    EXPECT_EQ(warnings(logs), 3u);  // a first failure again
    pass(1900ms);                   // and the back-off starts again at 2 s
    EXPECT_EQ(server.polls(), 23u);
    Clock::advance(1100ms);
    EXPECT_TRUE(server.wait_polls(24));
}

// While the runner holds a case the cap is 10 s, also for Retry-After;
// with nothing held a Retry-After is cut to 60 s.
TEST_F(CaseLoop, RetryAfterIsCutToTheCapOfTenOrSixtySeconds) {
    const auto busy = [](const char* seconds) { return test::plain(503, "busy", {{"Retry-After", seconds}}); };
    server.script(busy("300"));
    for (int i = 0; i < 3; ++i) server.script(test::plain(503, "down"));
    server.script(busy("300"));
    server.script(busy("5"));
    hold_a_result();
    start();
    ASSERT_TRUE(server.wait_polls(1));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(9900ms);
    EXPECT_EQ(server.polls(), 1u);
    Clock::advance(200ms);
    // The back-off of the 4th failure in a row is cut to 10 s as well.
    for (size_t polls = 2; polls <= 4; ++polls) {
        ASSERT_TRUE(server.wait_polls(polls));
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        if (polls == 4) {
            pass(9900ms);
            EXPECT_EQ(server.polls(), 4u);
        }
        Clock::advance(polls == 4 ? 1100ms : 11s);
    }
    ASSERT_TRUE(server.wait_polls(5));
    EXPECT_EQ(server.body(4)["held"].size(), 1u);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(9900ms);
    EXPECT_EQ(server.polls(), 5u);
    // Nothing held any more: the cap is 60 s, and a shorter Retry-After
    // is kept.
    worker->with_spool([](CaseSpool& s) { s.entries.clear(); });
    Clock::advance(200ms);
    ASSERT_TRUE(server.wait_polls(6));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(4900ms);
    EXPECT_EQ(server.polls(), 6u);
    Clock::advance(200ms);
    ASSERT_TRUE(server.wait_polls(7));
    server.release_one();
}

// A primary poll carries the held list; while it is in flight and the list
// is unchanged, only capacity that came free goes out, in a poll that holds
// nothing; a changed list sends a primary poll again.
TEST_F(CaseLoop, FurtherPollsOfferFreedCapacityAndAChangedHeldListIsPrimary) {
    {
        std::lock_guard lock(engines->browser.status_lock);
        engines->browser.status.available = false;
        // Not tried again within the test.
        engines->browser.tried = true;
        engines->browser.failed_at = Clock::now();
    }
    start();
    ASSERT_TRUE(server.wait_polls(1));
    EXPECT_EQ(server.body(0), json::parse(R"({"capacity":{"browser":0,"desktop":false},"held":[]})"));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(5s);  // nothing to offer and nothing changed: no poll
    EXPECT_EQ(server.polls(), 1u);

    {
        std::lock_guard lock(engines->browser.status_lock);
        engines->browser.status.available = true;
    }
    Clock::advance(5s);
    ASSERT_TRUE(server.wait_polls(2));
    EXPECT_EQ(server.body(1), json::parse(R"({"capacity":{"browser":2,"desktop":false},"held":[]})"));

    auto held = spooled(3);
    worker->with_spool([&](CaseSpool& s) { s.spool_result(held); });
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(5s);
    ASSERT_TRUE(server.wait_polls(3));
    const Json third = server.body(2);
    EXPECT_EQ(third["capacity"]["browser"], 0);
    ASSERT_EQ(third["held"].size(), 1u);
    EXPECT_EQ(third["held"][0]["case"], held.case_id->text());
    EXPECT_EQ(third["held"][0]["attempt"], 3);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(5s);
    EXPECT_EQ(server.polls(), 3u);
}

// Each change of the held list starts a primary poll, up to 16 in flight;
// the 17th waits until one of them is answered.
TEST_F(CaseLoop, AtMostSixteenPollsAreInFlight) {
    start();
    for (size_t n = 1; n <= kMostPolls; ++n) {
        ASSERT_TRUE(server.wait_polls(n));
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        hold_a_result();
        Clock::advance(5s);
    }
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(5s);
    EXPECT_EQ(server.polls(), kMostPolls);
    server.release_one();
    ASSERT_TRUE(server.wait_polls(kMostPolls + 1));
    EXPECT_EQ(server.body(kMostPolls)["held"].size(), kMostPolls);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(5s);
    EXPECT_EQ(server.polls(), kMostPolls + 1);
}

}  // namespace
}  // namespace mendrel::agent
