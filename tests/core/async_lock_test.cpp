#include "core/async_lock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "core/channel.hpp"
#include "core/clock.hpp"

using namespace mendrel;
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Runs what is ready now (a queued waiter keeps the context busy, so run()
// would not return while one waits).
void poll(asio::io_context& io) {
    io.restart();
    io.poll();
}

// Runs the io_context until nothing is left to do.
void drain(asio::io_context& io) {
    io.restart();
    io.run();
}

// Where the stack stands in the caller (a coroutine's own locals live in
// its frame, off the stack).
[[gnu::noinline]] const char* stack_here() { return static_cast<const char*>(__builtin_frame_address(0)); }

}  // namespace

TEST(AsyncSemaphore, WaitersAreServedInArrivalOrderEvenWhenALaterOneWouldFit) {
    asio::io_context io;
    AsyncSemaphore sem(3);
    auto first = sem.try_acquire(2);
    ASSERT_TRUE(first);
    EXPECT_EQ(sem.available(), 1u);

    std::vector<std::string> order;
    std::vector<SemaphorePermit> held;
    auto waiter = [&](std::string name, size_t n) -> asio::awaitable<void> {
        auto p = co_await sem.acquire(n);
        order.push_back(name);
        held.push_back(std::move(p));
    };
    asio::co_spawn(io, waiter("big", 3), asio::detached);
    poll(io);
    asio::co_spawn(io, waiter("small", 1), asio::detached);
    poll(io);
    // One permit is free, but "small" queues behind "big".
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(sem.waiting(), 2u);
    EXPECT_FALSE(sem.try_acquire(1));

    first->release();
    poll(io);
    EXPECT_EQ(order, (std::vector<std::string>{"big"}));
    held.clear();
    poll(io);
    EXPECT_EQ(order, (std::vector<std::string>{"big", "small"}));
    held.clear();
    EXPECT_EQ(sem.available(), 3u);
}

TEST(AsyncSemaphore, AWaitThatLosesToATimerTakesNothing) {
    asio::io_context io;
    AsyncSemaphore sem(2);
    auto all = sem.try_acquire(2);
    ASSERT_TRUE(all);

    std::optional<size_t> winner;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
            auto r = co_await (sem.acquire(1) || t.async_wait(asio::use_awaitable));
            winner = r.index();
        },
        asio::detached);
    drain(io);
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(sem.waiting(), 0u);

    // Released permits are all free again: the withdrawn waiter kept none.
    all->release();
    EXPECT_EQ(sem.available(), 2u);
    EXPECT_TRUE(sem.try_acquire(2));
}

TEST(AsyncSemaphore, AbortedTaskWithdrawsItsWaitAndWithdrawingTheFrontUnblocksTheRest) {
    asio::io_context io;
    AsyncSemaphore sem(1);
    auto held = sem.try_acquire();
    ASSERT_TRUE(held);
    held->release();
    held = sem.try_acquire();
    ASSERT_TRUE(held);

    // A waiter for two permits (more than are free) stands at the front.
    asio::cancellation_signal stop;
    bool aborted = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            try {
                auto p = co_await sem.acquire(2);
            } catch (const boost::system::system_error& e) {
                aborted = e.code() == asio::error::operation_aborted;
            }
        },
        asio::bind_cancellation_slot(stop.slot(), asio::detached));
    bool second = false;
    SemaphorePermit second_permit;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            second_permit = co_await sem.acquire(1);
            second = true;
        },
        asio::detached);
    io.poll();
    held->release();
    io.poll();
    EXPECT_FALSE(second);
    EXPECT_EQ(sem.waiting(), 2u);

    stop.emit(asio::cancellation_type::terminal);
    drain(io);
    EXPECT_TRUE(aborted);
    EXPECT_TRUE(second);
    EXPECT_EQ(sem.available(), 0u);
    second_permit.release();
    EXPECT_EQ(sem.available(), 1u);
}

TEST(AsyncSemaphore, AGrantWhoseCompletionNeverRunsComesBack) {
    AsyncSemaphore sem(1);
    {
        asio::io_context io;
        auto held = sem.try_acquire();
        asio::co_spawn(io, [&]() -> asio::awaitable<void> { auto p = co_await sem.acquire(); }, asio::detached);
        io.poll();
        held->release();  // the grant is posted, but the context never runs it
        EXPECT_EQ(sem.available(), 0u);
    }
    EXPECT_EQ(sem.available(), 1u);
}

TEST(AsyncSemaphore, NeverMoreHoldersThanPermitsAcrossThreads) {
    asio::thread_pool pool(4);
    AsyncSemaphore sem(3);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    std::vector<std::future<void>> all;
    for (int i = 0; i < 200; ++i) {
        all.push_back(asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<void> {
                auto p = co_await sem.acquire();
                int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::microseconds(50));
                co_await t.async_wait(asio::use_awaitable);
                --inside;
                ++done;
            },
            asio::use_future));
    }
    for (auto& f : all) f.get();
    pool.join();
    EXPECT_EQ(done.load(), 200);
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(sem.available(), 3u);
}

TEST(AsyncSemaphore, AddedPermitsWakeWaiters) {
    asio::io_context io;
    AsyncSemaphore sem(0);
    int got = 0;
    std::vector<SemaphorePermit> held;
    for (int i = 0; i < 3; ++i)
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                held.push_back(co_await sem.acquire());
                ++got;
            },
            asio::detached);
    io.poll();
    EXPECT_EQ(got, 0);
    sem.add_permits(2);
    io.poll();
    EXPECT_EQ(got, 2);
    held.clear();
    drain(io);
    EXPECT_EQ(got, 3);
}

TEST(AsyncMutex, LocksInArrivalOrderAndTryLockRespectsTheQueue) {
    asio::io_context io;
    AsyncMutex m;
    auto g = m.try_lock();
    ASSERT_TRUE(g);
    EXPECT_TRUE(m.locked());
    EXPECT_FALSE(m.try_lock());

    std::vector<int> order;
    for (int i = 0; i < 4; ++i)
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                auto guard = co_await m.lock();
                order.push_back(i);
                asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
                co_await t.async_wait(asio::use_awaitable);
            },
            asio::detached);
    io.poll();
    g->release();
    // Someone is queued: try_lock does not jump ahead even in the gap
    // between a release and the next waiter's start.
    EXPECT_FALSE(m.try_lock());
    drain(io);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(m.locked());
}

// The value is reached only through a hold: each waiter, in arrival order,
// finds what the one before it left, and the queue goes before a try.
TEST(AsyncLocked, HoldsReachTheValueOneAtATimeInArrivalOrder) {
    asio::io_context io;
    AsyncLocked<std::vector<int>> locked(std::vector<int>{});
    auto first = locked.try_lock();
    ASSERT_TRUE(first);
    EXPECT_TRUE(locked.locked());
    EXPECT_FALSE(locked.try_lock());
    (*first)->push_back(-1);
    auto hold = std::move(*first);
    EXPECT_EQ(first->operator->(), nullptr);  // the hold moved on; the lock with it
    EXPECT_TRUE(locked.locked());

    std::vector<size_t> found;
    for (int i = 0; i < 3; ++i)
        asio::co_spawn(
            io,
            [&, i]() -> asio::awaitable<void> {
                auto held = co_await locked.lock();
                found.push_back(held->size());
                held->push_back(i);
            },
            asio::detached);
    poll(io);
    EXPECT_TRUE(found.empty());  // every one waits behind the first hold
    hold.release();
    EXPECT_EQ(hold.operator->(), nullptr);  // a released hold reaches nothing
    EXPECT_FALSE(locked.try_lock());
    drain(io);
    EXPECT_EQ(found, (std::vector<size_t>{1, 2, 3}));
    auto last = locked.try_lock();
    ASSERT_TRUE(last);
    EXPECT_EQ(**last, (std::vector<int>{-1, 0, 1, 2}));
}

// A wait given up (its task cancelled) ends with operation_aborted and
// holds nothing afterwards.
TEST(AsyncLocked, ACancelledWaitTakesNothing) {
    asio::io_context io;
    AsyncLocked<int> locked(7);
    auto held = locked.try_lock();
    ASSERT_TRUE(held);
    asio::cancellation_signal stop;
    std::optional<bool> aborted;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            try {
                auto h = co_await locked.lock();
                aborted = false;
            } catch (const boost::system::system_error& e) {
                aborted = e.code() == asio::error::operation_aborted;
            }
        },
        asio::bind_cancellation_slot(stop.slot(), asio::detached));
    poll(io);
    stop.emit(asio::cancellation_type::terminal);
    drain(io);
    EXPECT_EQ(aborted, true);
    held->release();
    auto again = locked.try_lock();
    ASSERT_TRUE(again);
    EXPECT_EQ(**again, 7);
}

// A thousand waiters on one semaphore, the permit handed on one release at
// a time while waiters in the middle of the queue give up at random (some
// cancelled, some losing to a test-clock limit). Each grant runs on a stack
// of its own: its depth does not grow with the waiters served before it.
TEST(AsyncSemaphore, AThousandWaitersReleasedOneByOneAndCancelledAtRandom) {
    Clock::use_test_time();
    asio::io_context io;
    AsyncSemaphore sem(1);
    auto first = sem.try_acquire();
    ASSERT_TRUE(first);

    constexpr int kWaiters = 1000;
    std::mt19937 random(20261217);
    std::vector<std::unique_ptr<asio::cancellation_signal>> stops;
    std::vector<SemaphorePermit> held;
    int granted = 0, aborted = 0, timed_out = 0;
    const char* shallowest = nullptr;
    const char* deepest = nullptr;
    std::vector<char> finished(kWaiters, 0);
    auto waiter = [&](int index, std::optional<Clock::duration> limit) -> asio::awaitable<void> {
        struct Finished {
            char& flag;
            ~Finished() { flag = 1; }
        } mark{finished[index]};
        try {
            SemaphorePermit p;
            if (limit) {
                auto r = co_await (sem.acquire() || Clock::sleep(*limit));
                if (r.index() == 1) {
                    ++timed_out;
                    co_return;
                }
                p = std::get<0>(std::move(r));
            } else {
                p = co_await sem.acquire();
            }
            const char* here = stack_here();
            if (!shallowest || here > shallowest) shallowest = here;
            if (!deepest || here < deepest) deepest = here;
            ++granted;
            held.push_back(std::move(p));
        } catch (const boost::system::system_error& e) {
            if (e.code() == asio::error::operation_aborted) ++aborted;
            else ADD_FAILURE() << e.what();
        } catch (const asio::multiple_exceptions& e) {
            // A cancelled race: both the acquire and the limit were cut off.
            try {
                std::rethrow_exception(e.first_exception());
            } catch (const boost::system::system_error& first) {
                if (first.code() == asio::error::operation_aborted) ++aborted;
                else ADD_FAILURE() << first.what();
            }
        }
    };
    for (int i = 0; i < kWaiters; ++i) {
        std::optional<Clock::duration> limit;
        if (random() % 4 == 0) limit = std::chrono::seconds(1 + random() % 600);
        stops.push_back(std::make_unique<asio::cancellation_signal>());
        asio::co_spawn(io, waiter(i, limit), asio::bind_cancellation_slot(stops.back()->slot(), asio::detached));
    }
    poll(io);
    EXPECT_EQ(sem.waiting(), static_cast<size_t>(kWaiters));

    // Rounds of: cancel a few waiters anywhere in the queue, move the clock
    // on a second, hand the one permit on to the next.
    first->release();
    for (int round = 0; sem.waiting() > 0; ++round) {
        ASSERT_LT(round, 10 * kWaiters);
        // Only a waiter still waiting is cancelled: a finished one has no
        // operation left to hear it.
        for (int k = 0; k < 2; ++k) {
            const size_t pick = random() % stops.size();
            if (!finished[pick]) stops[pick]->emit(asio::cancellation_type::terminal);
        }
        Clock::advance(std::chrono::seconds(1));
        poll(io);
        EXPECT_LE(held.size(), 1u);
        held.clear();
        poll(io);
    }
    // The limits still running notice the clock at their next look.
    Clock::advance(std::chrono::seconds(601));
    held.clear();
    drain(io);
    // Every waiter has ended: none is left waiting for a permit that went
    // elsewhere.
    EXPECT_EQ(std::count(finished.begin(), finished.end(), 0), 0);
    EXPECT_EQ(granted + aborted + timed_out, kWaiters);
    EXPECT_GT(granted, kWaiters / 4);
    EXPECT_GT(aborted, 0);
    EXPECT_EQ(sem.available(), 1u);
    // Every grant ran from the context's own loop, at about the same depth.
    EXPECT_LT(shallowest - deepest, 64 * 1024);
}
