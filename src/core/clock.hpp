#pragma once
// The one source of time for waits, deadlines and back-offs. Tests can move
// time forward (`advance`) so that no test sleeps through a real back-off:
// every `sleep` measures against this clock and wakes when it is advanced.

#include <chrono>
#include <cstdint>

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

    // Test hooks: use_test_time() makes sleepers poll often enough to notice
    // advance(), which moves both clocks forward.
    static void use_test_time();
    static void advance(duration d);
    static duration offset();
};

}  // namespace mendrel
