// The test clock: advances reach sleepers that are under way, tests can
// wait until the code under test sleeps, and a frozen clock stands still.

#include "core/clock.hpp"
#include "core/clock_sleepers.hpp"
#include "core/deadline_race.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "core/channel.hpp"
#include "support/clock_steps.hpp"
#include "support/runtime.hpp"

using namespace mendrel;
namespace asio = boost::asio;

namespace {

TEST(Clock, AdvanceWakesALongSleep) {
    Clock::use_test_time();
    // Time moves on once the sleeper waits, however late it started.
    std::atomic<bool> came{false};
    std::thread t([&] { came = Clock::advance_when_sleeping(1, std::chrono::minutes(30)); });
    auto start = std::chrono::steady_clock::now();
    test::Runtime rt{1};
    rt.run(Clock::sleep(std::chrono::minutes(30)));
    t.join();
    EXPECT_TRUE(came);
    // The advance woke it, not the half hour.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(30));
}

asio::awaitable<void> sleep_and_count(Clock::duration d, std::atomic<int>* woken) {
    co_await Clock::sleep(d);
    ++*woken;
}

TEST(Clock, SleepersCountUntilTheirTimeComes) {
    Clock::use_test_time();
    test::Runtime rt{1};
    std::atomic<int> woken{0};
    std::vector<std::future<void>> sleeps;
    for (auto d : {std::chrono::seconds(10), std::chrono::seconds(20)})
        sleeps.push_back(rt.spawn(sleep_and_count(d, &woken)));
    ASSERT_TRUE(Clock::wait_for_sleepers(2));
    EXPECT_EQ(Clock::sleepers(), 2u);
    // An advance past one deadline stops counting that sleeper at once.
    Clock::advance(std::chrono::seconds(15));
    EXPECT_EQ(Clock::sleepers(), 1u);
    // A wait that cannot be met ends by its own condition or its limit.
    EXPECT_FALSE(Clock::wait_for_sleepers(2, std::chrono::milliseconds(1)));
    EXPECT_TRUE(Clock::wait_for_sleepers(2, std::chrono::seconds(30), [] { return true; }));
    Clock::advance(std::chrono::seconds(10));
    for (auto& sleep : sleeps) sleep.get();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(Clock::sleepers(), 0u);
}

TEST(Clock, AWaitCanCountTheSleepsOfOneExecutorOnly) {
    Clock::use_test_time();
    test::Runtime rt{1};
    auto mine = asio::make_strand(rt.executor());
    auto other = asio::make_strand(rt.executor());
    auto short_sleep = asio::co_spawn(mine, Clock::sleep(std::chrono::seconds(10)), asio::use_future);
    auto long_sleep = asio::co_spawn(rt.ctx(), Clock::sleep(std::chrono::seconds(20)), asio::use_future);
    ASSERT_TRUE(Clock::wait_for_sleepers(2));
    EXPECT_TRUE(wait_for_sleepers_on(asio::any_io_executor(mine), 1, std::chrono::milliseconds(1)));
    EXPECT_FALSE(wait_for_sleepers_on(asio::any_io_executor(mine), 2, std::chrono::milliseconds(1)));
    EXPECT_FALSE(wait_for_sleepers_on(asio::any_io_executor(other), 1, std::chrono::milliseconds(1)));
    Clock::advance(std::chrono::seconds(20));
    short_sleep.get();
    long_sleep.get();
    EXPECT_EQ(Clock::sleepers(), 0u);
}

// Sleeps for 2 s, then is busy until `answer` comes: no sleep of its own.
asio::awaitable<Clock::duration> sleep_then_wait(OneShot<int>::Receiver answer, std::promise<void>* slept) {
    const auto start = Clock::now();
    co_await Clock::sleep(std::chrono::seconds(2));
    slept->set_value();
    co_await answer.receive();
    co_return Clock::now() - start;
}

TEST(Clock, SteppingOnItsOwnSleepsIgnoresTheSleepsOfOtherTasks) {
    test::FrozenClock frozen;
    test::Runtime rt{1};
    // Another task of the process sleeps long (a proxy's bound on a request
    // still in flight): only the operation's own sleep moves the clock, so
    // it sees its 2 s and no more, however long it is busy afterwards.
    auto long_sleep = asio::co_spawn(rt.ctx(), Clock::sleep(std::chrono::minutes(5)), asio::use_future);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    auto [answer, answered] = OneShot<int>::make();
    std::promise<void> slept;
    std::thread answering([&, answer = std::move(answer)]() mutable {
        slept.get_future().wait();
        answer.send(1);
    });
    auto took = test::run_stepping_own_clock(rt.executor(), sleep_then_wait(std::move(answered), &slept),
                                             std::chrono::seconds(1));
    answering.join();
    EXPECT_EQ(took, std::chrono::seconds(2));
    Clock::advance(std::chrono::minutes(5));
    long_sleep.get();
}

// Sleeps a second at a time, `times` times, noting when each sleep ended;
// beside it, the operation's bound sleeps far longer.
asio::awaitable<std::vector<Clock::duration>> ticks_beside_a_bound(int times) {
    using namespace asio::experimental::awaitable_operators;
    const auto start = Clock::now();
    std::vector<Clock::duration> seen;
    auto ticking = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < times; ++i) {
            co_await Clock::sleep(std::chrono::seconds(1));
            seen.push_back(Clock::now() - start);
        }
    };
    co_await (ticking() || Clock::sleep(std::chrono::seconds(60)));
    co_return seen;
}

TEST(Clock, SteppingMovesOnlyOnceWhatTheLastStepWokeHasRun) {
    test::FrozenClock frozen;
    test::Runtime rt{2};
    // One part of the operation asleep (its bound) while another has just
    // woken is no operation asleep: each tick is seen at its own second,
    // not once the clock has run on to the bound.
    for (int round = 0; round < 5; ++round) {
        const auto seen =
            test::run_stepping_own_clock(rt.executor(), ticks_beside_a_bound(5), std::chrono::seconds(1));
        const std::vector<Clock::duration> want = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                   std::chrono::seconds(3), std::chrono::seconds(4),
                                                   std::chrono::seconds(5)};
        EXPECT_EQ(seen, want) << "round " << round;
    }
}

// What a race against the deadline saw: its result, and how the operation
// ended.
struct RaceSeen {
    std::optional<int> result;
    bool op_cancelled = false;
    size_t sleepers_after = 0;
};

// Waits for `answer` (nothing comes when `answer` is dropped unsent), or
// throws when told.
asio::awaitable<int> answer_or_throw(OneShot<int>::Receiver answer, bool* cancelled, bool fail) {
    if (fail) throw std::runtime_error("the operation failed");
    auto got = co_await answer.receive();
    if (!got) {
        *cancelled = true;
        co_return -1;
    }
    co_return *got;
}

asio::awaitable<RaceSeen> race(OneShot<int>::Receiver answer, Clock::time_point deadline, bool fail = false) {
    RaceSeen seen;
    seen.result = co_await until_deadline(answer_or_throw(std::move(answer), &seen.op_cancelled, fail), deadline);
    // The deadline's timer is not awaited, and no longer counts as a sleep.
    seen.sleepers_after = Clock::sleepers();
    co_return seen;
}

TEST(DeadlineRace, TheFirstToComeDecidesAndTheLoserIsCancelledOrForgotten) {
    test::FrozenClock frozen;
    test::Runtime rt{1};
    {
        // The operation wins: its answer, and the timer forgotten at once.
        auto [answer, answered] = OneShot<int>::make();
        auto seen = rt.spawn(race(std::move(answered), Clock::now() + std::chrono::minutes(1)));
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        answer.send(7);
        auto got = seen.get();
        EXPECT_EQ(got.result, 7);
        EXPECT_FALSE(got.op_cancelled);
        EXPECT_EQ(got.sleepers_after, 0u);
    }
    {
        // The deadline wins: the operation is cancelled where it waits, and
        // awaited to its end; the race gives nothing.
        auto [answer, answered] = OneShot<int>::make();
        auto seen = rt.spawn(race(std::move(answered), Clock::now() + std::chrono::minutes(1)));
        ASSERT_TRUE(Clock::advance_when_sleeping(1, std::chrono::minutes(1)));
        auto got = seen.get();
        EXPECT_EQ(got.result, std::nullopt);
        EXPECT_TRUE(got.op_cancelled);
        EXPECT_EQ(got.sleepers_after, 0u);
    }
    {
        // A deadline already past.
        auto [answer, answered] = OneShot<int>::make();
        auto got = rt.run(race(std::move(answered), Clock::now() - std::chrono::seconds(1)));
        EXPECT_EQ(got.result, std::nullopt);
        EXPECT_TRUE(got.op_cancelled);
    }
    {
        // The operation's failure is the race's.
        auto [answer, answered] = OneShot<int>::make();
        EXPECT_THROW(rt.run(race(std::move(answered), Clock::now() + std::chrono::minutes(1), true)),
                     std::runtime_error);
        EXPECT_EQ(Clock::sleepers(), 0u);
    }
}

TEST(Clock, AFrozenClockMovesOnlyWhenAdvanced) {
    Clock::freeze(true);
    auto before = Clock::now();
    auto wall = Clock::system_now();
    std::this_thread::yield();
    EXPECT_EQ(Clock::now(), before);
    EXPECT_EQ(Clock::system_now(), wall);
    Clock::advance(std::chrono::seconds(3));
    EXPECT_EQ(Clock::now() - before, std::chrono::seconds(3));
    EXPECT_EQ(Clock::system_now() - wall, std::chrono::seconds(3));
    Clock::freeze(false);
    EXPECT_GE(Clock::now() - before, std::chrono::seconds(3));
}

}  // namespace
