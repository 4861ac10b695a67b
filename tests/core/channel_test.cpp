#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

TEST(Watch, ChangedWakesOnSet) {
    Watch<int> w(1);
    auto seen = w.version();
    std::thread t([w] { w.set(5); });
    auto v = run([&]() -> asio::awaitable<uint64_t> { co_return co_await w.changed(seen); });
    t.join();
    EXPECT_NE(v, seen);
    EXPECT_EQ(w.get(), 5);
}

