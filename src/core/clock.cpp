#include "core/clock.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mendrel {

namespace {

std::atomic<int64_t> g_offset_ns{0};

// Sleepers wake at least this often to notice a test advancing the clock.
// In production the offset never moves, so a sleeper waits for its whole
// period in one timer wait.
std::atomic<bool> g_advanced{false};
constexpr auto kTestPoll = std::chrono::milliseconds(5);

}  // namespace

Clock::time_point Clock::now() {
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(g_offset_ns.load());
}

std::chrono::system_clock::time_point Clock::system_now() {
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::nanoseconds(g_offset_ns.load()));
}

int64_t Clock::unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(system_now().time_since_epoch()).count();
}

boost::asio::awaitable<void> Clock::sleep_until(time_point deadline) {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(ex);
    for (;;) {
        auto left = deadline - now();
        if (left <= duration::zero()) co_return;
        if (g_advanced.load() && left > kTestPoll) left = kTestPoll;
        timer.expires_after(left);
        co_await timer.async_wait(boost::asio::use_awaitable);
    }
}

boost::asio::awaitable<void> Clock::sleep(duration d) { co_await sleep_until(now() + d); }

void Clock::use_test_time() { g_advanced.store(true); }

void Clock::advance(duration d) {
    g_advanced.store(true);
    g_offset_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

Clock::duration Clock::offset() { return std::chrono::nanoseconds(g_offset_ns.load()); }

}  // namespace mendrel
