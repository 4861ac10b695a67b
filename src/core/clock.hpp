#pragma once
// The one source of time for waits, deadlines and back-offs. Tests can move
// time forward (`advance`) so that no test sleeps through a real back-off:
// every `sleep` measures against this clock and wakes when it is advanced.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace mendrel {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    // Monotonic time, including any offset added by tests.
    static time_point now();
    // Wall-clock time, including any offset added by tests.
    static std::chrono::system_clock::time_point system_now();
    // Milliseconds since the Unix epoch (wall clock).
    static int64_t unix_ms();

    // Waits until `now() >= deadline`, or until cancelled.
    static boost::asio::awaitable<void> sleep_until(time_point deadline);
    static boost::asio::awaitable<void> sleep(duration d);

    // Calls `fire` on `executor` once now() >= deadline, unless cancelled
    // first: a sleep that nobody awaits, for a race whose other side must
    // not wait for the timer's end once it has won. Until it fires or is
    // cancelled it counts as a sleep under way (for the test hooks);
    // cancelling it, or dropping it, stops that at once. Used on the
    // executor it calls back on.
    class Alarm {
    public:
        Alarm(boost::asio::any_io_executor executor, time_point deadline, std::function<void()> fire);
        ~Alarm();
        Alarm(const Alarm&) = delete;
        Alarm& operator=(const Alarm&) = delete;
        void cancel();

    private:
        struct State;
        std::shared_ptr<State> state_;
    };

    // Test hooks: use_test_time() makes sleepers poll often enough to notice
    // advance(), which moves both clocks forward.
    static void use_test_time();
    static void advance(duration d);
    static duration offset();
    // Test hook: while frozen, both clocks move only by advance(), so a test
    // sees the same times however slow the machine is. Unfreezing lets them
    // run on from where real time has got to.
    static void freeze(bool frozen);

    // How many sleeps are under way whose deadline has not come. A sleep
    // counts only once its deadline is fixed, so an advance made while it
    // counts always reaches it; an advance past its deadline stops counting
    // it at once, though it wakes a moment later.
    static size_t sleepers();
    // Blocks the calling thread until at least `n` sleeps are under way, or
    // `done` holds (looked at whenever the count changes and on
    // wake_sleeper_waits()); false when neither happened within `limit`
    // (real time).
    static bool wait_for_sleepers(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30),
                                  const std::function<bool()>& done = nullptr);
    // Makes every wait_for_sleepers look at its `done` again.
    static void wake_sleeper_waits();
    // Advances once at least `n` sleeps are under way. When they never come
    // within the limit it still advances, so the code under test can end, and
    // answers false.
    static bool advance_when_sleeping(size_t n, duration d,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30));
};

}  // namespace mendrel
