// The case loop against a listener whose poll answers the test lets go of
// one by one, its waits on the test clock: primary and further polls, and
// at most 16 polls in flight.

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
