#pragma once
// Drives an operation on the test clock: the clock moves on by a step each
// time the operation is asleep, never while it is busy, so the operation
// sees the same times however slow the machine is.

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "core/clock.hpp"
#include "core/clock_sleepers.hpp"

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

// Runs `op`, then marks `done` and wakes every wait for sleepers, so that
// a wait that also asks whether the operation ended sees it at once.
template <class T>
boost::asio::awaitable<T> marking_done(boost::asio::awaitable<T> op, std::shared_ptr<std::atomic<bool>> done) {
    struct Mark {
        std::shared_ptr<std::atomic<bool>> done;
        ~Mark() {
            done->store(true);
            Clock::wake_sleeper_waits();
        }
    } mark{std::move(done)};
    co_return co_await std::move(op);
}

namespace detail {

// Lets the code on `only` run what it was handed before the clock moves
// on: a marker posted to the strand runs after every handler queued there
// before it, and a few in a row let the handlers those queue run too.
inline void settle(const boost::asio::any_io_executor& only) {
    for (int i = 0; i < 4; ++i) {
        std::promise<void> ran;
        auto marked = ran.get_future();
        boost::asio::post(only, [&ran] { ran.set_value(); });
        marked.wait();
    }
}

// Runs `op` on `ex` to its end, moving the clock on by `step` whenever at
// least `sleepers` sleeps (of every executor, or only of `only`) are
// waiting for a time still to come.
template <class T, class Executor>
T step_clock(const Executor& ex, boost::asio::awaitable<T> op, Clock::duration step, size_t sleepers,
             const boost::asio::any_io_executor& only) {
    Clock::use_test_time();
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto finished = boost::asio::co_spawn(ex, marking_done(std::move(op), done), boost::asio::use_future);
    while (!done->load()) {
        auto ended = [&] { return done->load(); };
        bool slept = only ? wait_for_sleepers_on(only, sleepers, std::chrono::seconds(60), ended)
                          : Clock::wait_for_sleepers(sleepers, std::chrono::seconds(60), ended);
        if (!slept)
            throw std::runtime_error("the operation neither ended nor slept within 60s");
        if (done->load()) break;
        // A sleep of one part of the operation is no sign that the rest
        // is asleep too: what the last step woke runs first, and the clock
        // moves only if the operation is still asleep after it.
        if (only) {
            settle(only);
            if (!wait_for_sleepers_on(only, sleepers, std::chrono::milliseconds(0), ended)) continue;
            if (done->load()) break;
        }
        Clock::advance(step);
    }
    return finished.get();
}

}  // namespace detail

// Runs `op` on `ex` to its end; whenever at least `sleepers` sleeps are
// waiting for a time still to come, moves the clock on by `step`.
template <class T, class Executor>
T run_stepping_clock(const Executor& ex, boost::asio::awaitable<T> op, Clock::duration step, size_t sleepers = 1) {
    return detail::step_clock(ex, std::move(op), step, sleepers, {});
}

// As run_stepping_clock, but only the operation's own sleeps count: it runs
// on a strand of its own, so that a sleep of another task of the process
// (a proxy's bound on a request still in flight, a server's timer) never
// moves the clock while the operation is busy.
template <class T, class Executor>
T run_stepping_own_clock(const Executor& ex, boost::asio::awaitable<T> op, Clock::duration step,
                         size_t sleepers = 1) {
    auto strand = boost::asio::make_strand(ex);
    return detail::step_clock(strand, std::move(op), step, sleepers, boost::asio::any_io_executor(strand));
}

}  // namespace mendrel::test
