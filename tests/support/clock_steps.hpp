#pragma once
// Drives an operation on the test clock: the clock moves on by a step each
// time the operation is asleep, never while it is busy, so the operation
// sees the same times however slow the machine is.

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/clock.hpp"

namespace mendrel::test {

// Holds the test clock still for its lifetime: it moves only when a test
// advances it.
class FrozenClock {
public:
    FrozenClock() { Clock::freeze(true); }
    ~FrozenClock() { Clock::freeze(false); }
    FrozenClock(const FrozenClock&) = delete;
    FrozenClock& operator=(const FrozenClock&) = delete;
};

// Runs `op` on `ex` to its end; whenever at least `sleepers` sleeps are
// waiting for a time still to come, moves the clock on by `step`.
template <class T, class Executor>
T run_stepping_clock(const Executor& ex, boost::asio::awaitable<T> op, Clock::duration step, size_t sleepers = 1) {
    Clock::use_test_time();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto finished = boost::asio::co_spawn(
        ex,
        [](boost::asio::awaitable<T> op, std::shared_ptr<std::atomic<bool>> done) -> boost::asio::awaitable<T> {
            struct Mark {
                std::shared_ptr<std::atomic<bool>> done;
                ~Mark() {
                    done->store(true);
                    Clock::wake_sleeper_waits();
                }
            } mark{done};
            co_return co_await std::move(op);
        }(std::move(op), done),
        boost::asio::use_future);
    while (!done->load()) {
        if (!Clock::wait_for_sleepers(sleepers, std::chrono::seconds(60), [&] { return done->load(); }))
            throw std::runtime_error("the operation neither ended nor slept within 60s");
        if (done->load()) break;
        Clock::advance(step);
    }
    return finished.get();
}

}  // namespace mendrel::test
