// The test clock: advances reach sleepers that are under way, tests can
// wait until the code under test sleeps, and a frozen clock stands still.

#include "core/clock.hpp"
#include "core/clock_sleepers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "core/channel.hpp"
#include "support/clock_steps.hpp"

using namespace mendrel;
namespace asio = boost::asio;

namespace {

TEST(Clock, AdvanceWakesALongSleep) {
    Clock::use_test_time();
    // Time moves on once the sleeper waits, however late it started.
    std::atomic<bool> came{false};
    std::thread t([&] { came = Clock::advance_when_sleeping(1, std::chrono::minutes(30)); });
    auto start = std::chrono::steady_clock::now();
    asio::io_context io;
    asio::co_spawn(io, Clock::sleep(std::chrono::minutes(30)), asio::detached);
    io.run();
    t.join();
    EXPECT_TRUE(came);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Clock, SleepersCountUntilTheirTimeComes) {
    Clock::use_test_time();
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    std::atomic<int> woken{0};
    for (auto d : {std::chrono::seconds(10), std::chrono::seconds(20)})
        asio::co_spawn(io, [d, &woken]() -> asio::awaitable<void> {
            co_await Clock::sleep(d);
            ++woken;
        }, asio::detached);
    ASSERT_TRUE(Clock::wait_for_sleepers(2));
    EXPECT_EQ(Clock::sleepers(), 2u);
    // An advance past one deadline stops counting that sleeper at once.
    Clock::advance(std::chrono::seconds(15));
    EXPECT_EQ(Clock::sleepers(), 1u);
    // A wait that cannot be met ends by its own condition or its limit.
    EXPECT_FALSE(Clock::wait_for_sleepers(2, std::chrono::milliseconds(1)));
    EXPECT_TRUE(Clock::wait_for_sleepers(2, std::chrono::seconds(30), [] { return true; }));
    Clock::advance(std::chrono::seconds(10));
    guard.reset();
    runner.join();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(Clock::sleepers(), 0u);
}

TEST(Clock, AWaitCanCountTheSleepsOfOneExecutorOnly) {
    Clock::use_test_time();
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    auto mine = asio::make_strand(io.get_executor());
    auto other = asio::make_strand(io.get_executor());
    asio::co_spawn(mine, Clock::sleep(std::chrono::seconds(10)), asio::detached);
    asio::co_spawn(io, Clock::sleep(std::chrono::seconds(20)), asio::detached);
    ASSERT_TRUE(Clock::wait_for_sleepers(2));
    EXPECT_TRUE(wait_for_sleepers_on(asio::any_io_executor(mine), 1, std::chrono::milliseconds(1)));
    EXPECT_FALSE(wait_for_sleepers_on(asio::any_io_executor(mine), 2, std::chrono::milliseconds(1)));
    EXPECT_FALSE(wait_for_sleepers_on(asio::any_io_executor(other), 1, std::chrono::milliseconds(1)));
    Clock::advance(std::chrono::seconds(20));
    guard.reset();
    runner.join();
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
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    // Another task of the process sleeps long (a proxy's bound on a request
    // still in flight): only the operation's own sleep moves the clock, so
    // it sees its 2 s and no more, however long it is busy afterwards.
    asio::co_spawn(io, Clock::sleep(std::chrono::minutes(5)), asio::detached);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    auto [answer, answered] = OneShot<int>::make();
    std::promise<void> slept;
    std::thread answering([&, answer = std::move(answer)]() mutable {
        slept.get_future().wait();
        answer.send(1);
    });
    auto took = test::run_stepping_own_clock(io.get_executor(), sleep_then_wait(std::move(answered), &slept),
                                             std::chrono::seconds(1));
    answering.join();
    EXPECT_EQ(took, std::chrono::seconds(2));
    Clock::advance(std::chrono::minutes(5));
    guard.reset();
    runner.join();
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
