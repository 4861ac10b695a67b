#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/clock.hpp"

using namespace mendrel;
namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

template <class F>
auto run(F&& f) {
    asio::io_context io;
    std::optional<decltype(std::declval<F>()().await_resume())> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await f(); }, asio::detached);
    io.run();
    return *out;
}

}  // namespace

TEST(Channel, DeliversInOrderAndEndsWhenClosed) {
    Channel<int> ch;
    ch.send(1);
    ch.send(2);
    std::thread producer([ch] {
        ch.send(3);
        ch.close();
    });
    auto got = run([&]() -> asio::awaitable<std::vector<int>> {
        std::vector<int> v;
        while (auto x = co_await ch.receive()) v.push_back(*x);
        co_return v;
    });
    producer.join();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(ch.send(4));
}

TEST(Channel, ReceiveLosesARaceAgainstATimer) {
    Channel<int> ch;
    auto got = run([&]() -> asio::awaitable<int> {
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        auto r = co_await (ch.receive() || t.async_wait(asio::use_awaitable));
        co_return static_cast<int>(r.index());
    });
    EXPECT_EQ(got, 1);
    // The cancelled receiver is gone: a later value stays for the next one.
    ch.send(7);
    EXPECT_EQ(ch.try_receive(), 7);
}

TEST(OneShot, DroppedSenderClosesTheSlot) {
    auto [tx, rx] = OneShot<std::string>::make();
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.wait(), std::nullopt);

    auto [tx2, rx2] = OneShot<std::string>::make();
    std::thread t([tx = std::move(tx2)]() mutable { tx.send("answer"); });
    EXPECT_EQ(rx2.wait(), "answer");
    t.join();
}

TEST(Notify, ANotificationWithoutWaiterIsKept) {
    Notify n;
    n.notify();
    n.notify();
    EXPECT_TRUE(n.wait_until(std::chrono::steady_clock::now()));
    EXPECT_FALSE(n.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1)));
}

// A receive that loses an `||` race after its value was already on its way
// gives the value back: the next receive gets it, first in line.
TEST(Channel, AValueOnItsWayToALosingReceiveGoesBackToTheQueue) {
    asio::io_context io;
    Channel<int> ch;
    Channel<int> other;
    std::vector<int> got;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto first = co_await (ch.receive() || other.receive());
            EXPECT_EQ(first.index(), 1u);
            got.push_back(*co_await ch.receive());
            // The value taken back goes before those queued after it.
            auto second = co_await (other.receive() || ch.receive());
            EXPECT_EQ(second.index(), 0u);
            got.push_back(*co_await ch.receive());
            got.push_back(*co_await ch.receive());
        },
        asio::detached);
    io.poll();
    // Both completions are queued, the other one first: it wins the race.
    other.send(1);
    ch.send(7);
    io.poll();
    EXPECT_EQ(got, std::vector<int>{7});
    other.send(2);
    ch.send(8);
    ch.send(9);
    io.poll();
    EXPECT_EQ(got, (std::vector<int>{7, 8, 9}));
}

// A wait that loses an `||` race after its notification had already been
// handed to it must not swallow the notification: the next wait sees it,
// and later notifications still wake.
TEST(Notify, ANotificationHandedToALosingWaitIsNotLost) {
    asio::io_context io;
    Notify n;
    Channel<int> other;
    int stage = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto first = co_await (n.notified() || other.receive());
            EXPECT_EQ(first.index(), 1u);
            stage = 1;
            EXPECT_TRUE(co_await n.notified());
            stage = 2;
            EXPECT_TRUE(co_await n.notified());
            stage = 3;
        },
        asio::detached);
    io.poll();
    ASSERT_EQ(stage, 0);
    // Both completions are queued, the other one first: it wins the race.
    other.send(1);
    n.notify();
    io.poll();
    EXPECT_EQ(stage, 2);
    n.notify();
    io.poll();
    EXPECT_EQ(stage, 3);
}

TEST(Watch, ChangedWakesOnSet) {
    Watch<int> w(1);
    auto seen = w.version();
    std::thread t([w] { w.set(5); });
    auto v = run([&]() -> asio::awaitable<uint64_t> { co_return co_await w.changed(seen); });
    t.join();
    EXPECT_NE(v, seen);
    EXPECT_EQ(w.get(), 5);
}


// Waits given up (each losing a race) leave nothing behind in a watch that
// is never set: the registry holds no more than the wait in hand.
TEST(Watch, WaitsGivenUpAreNotKept) {
    Watch<int> w(1);
    const auto seen = w.version();
    run([&]() -> asio::awaitable<int> {
        auto ex = co_await asio::this_coro::executor;
        for (int i = 0; i < 1000; ++i) {
            asio::steady_timer t(ex, std::chrono::steady_clock::time_point::min());
            co_await (w.changed(seen) || t.async_wait(asio::use_awaitable));
        }
        co_return 0;
    });
    EXPECT_LE(w.waiting(), 1u);
    // A wait after them still wakes on the next set.
    std::thread t([w] { w.set(2); });
    EXPECT_NE(run([&]() -> asio::awaitable<uint64_t> { co_return co_await w.changed(seen); }), seen);
    t.join();
}

// Receivers withdrawn from the middle of the queue leave the others in
// their order: the values go to the first and the last, none is lost.
TEST(Channel, ReceiversCancelledInTheMiddleLeaveTheRestInOrder) {
    asio::io_context io;
    Channel<int> ch;
    std::vector<std::unique_ptr<asio::cancellation_signal>> stops;
    std::vector<std::pair<int, std::optional<int>>> got;
    for (int i = 0; i < 5; ++i) {
        stops.push_back(std::make_unique<asio::cancellation_signal>());
        asio::co_spawn(
            io, [&, i]() -> asio::awaitable<void> { got.emplace_back(i, co_await ch.receive()); },
            asio::bind_cancellation_slot(stops.back()->slot(), asio::detached));
    }
    io.poll();
    for (int i : {1, 2, 3}) stops[i]->emit(asio::cancellation_type::terminal);
    io.restart();
    io.poll();  // the cancellations reach their coroutines through the context
    ch.send(10);
    ch.send(20);
    ch.send(30);
    io.restart();
    io.poll();
    std::vector<std::pair<int, std::optional<int>>> want{{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt},
                                                         {0, 10},           {4, 20}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(ch.try_receive(), 30);
}
