/*
 * Checks the arithmetic that turns an optional timeout in milliseconds into the instant at which a
 * wait or sleep ends. The first test covers which numbers are usable and how they are rounded, the
 * second covers sums at both ends of the clock's range, and the third covers the resulting
 * deadlines against the phase's own. A frozen clock lets the third test compare instants exactly.
 */
#include "runner/vocabulary/control/wait_deadline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;
using Instant = Clock::time_point;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr uint64_t kMaxMs = std::numeric_limits<uint64_t>::max();

TEST(WaitDeadline, TimeoutsBecomeWholeMilliseconds) {
    struct Case {
        std::optional<double> timeout;
        std::optional<uint64_t> ms;
    };
    // Fractions are dropped, so 5.9 gives 5, but -0.5 is refused rather than rounded to 0.
    // Infinity is refused too, while a finite number that is too large, such as 1e30, becomes the
    // largest count. 2^64 itself already has to be capped, because converting a double outside the
    // integer's range is undefined in C++.
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {-1.0, std::nullopt}, {-0.5, std::nullopt}, {kNaN, std::nullopt},
        {kInf, std::nullopt},         {-kInf, std::nullopt}, {0.0, 0},           {-0.0, 0},
        {5.9, 5},                     {0.999, 0},           {1500.0, 1500},      {1e30, kMaxMs},
        {18446744073709551616.0, kMaxMs},
        {18446744073709549568.0, 18446744073709549568u},  // the largest double below 2^64
    };
    for (const auto& c : cases) {
        const auto got = usable_timeout_ms(c.timeout);
        EXPECT_EQ(got, c.ms) << (c.timeout ? std::to_string(*c.timeout) : "absent");
    }
}

TEST(WaitDeadline, SumsSaturateAtTheClocksEnd) {
    const Instant end = Instant::max();
    EXPECT_EQ(saturating_after(end, 0), end);
    EXPECT_EQ(saturating_after(end, 1), end);
    EXPECT_EQ(saturating_after(end - 1ms, 1), end - 1ms + 1ms);
    // Only 1ms is left before the end, so the second one is dropped instead of wrapping round to
    // the past.
    EXPECT_EQ(saturating_after(end - 1ms, 2), end);
    EXPECT_EQ(saturating_after(Instant{}, kMaxMs), end);
    EXPECT_EQ(saturating_after(Instant{}, 1500), Instant{} + 1500ms);
    // A duration either way, from instants either side of the clock's zero.
    const Instant first = Instant::min();
    const Instant later = Instant{} + 1000s;
    const Instant earlier = Instant{} - 1000s;
    EXPECT_EQ(saturating_after(later, Clock::duration(-250ms)), later - 250ms);
    // The clamp acts only when the sum really leaves the range. From 1000s above zero the most
    // negative duration still fits; from 1000s below zero it does not, and the result is the first
    // instant. The largest duration behaves the same way at the other end.
    EXPECT_EQ(saturating_after(later, Clock::duration::min()), later + Clock::duration::min());
    EXPECT_EQ(saturating_after(earlier, Clock::duration::min()), first);
    EXPECT_EQ(saturating_after(earlier, Clock::duration(250ms)), earlier + 250ms);
    EXPECT_EQ(saturating_after(earlier, Clock::duration::max()), earlier + Clock::duration::max());
    EXPECT_EQ(saturating_after(later, Clock::duration::max()), end);
    EXPECT_EQ(saturating_after(first + 1ms, Clock::duration(-2ms)), first);
}

TEST(WaitDeadline, DeadlinesStayWithinThePhase) {
    test::FrozenClock frozen;
    struct Case {
        const char* what;
        Clock::duration budget;  // of the phase; Duration::max() never ends
        enum { Default, Wait, Sleep } kind;
        std::optional<double> timeout;
        // The expected deadline: now + offset, or the phase deadline +
        // offset when `from_phase`.
        bool from_phase;
        Clock::duration offset;
    };
    const Clock::duration forever = Clock::duration::max();
    // A wait without a usable timeout gets 10s, and no wait passes the point 250ms before the
    // phase deadline: with 5s left it ends at 4.75s. A sleep without a usable timeout lasts until
    // the phase deadline itself and keeps no margin, so 4900ms of a 5s phase are slept in full.
    const Case cases[] = {
        {"default, plenty of time", 60s, Case::Default, std::nullopt, false, 10s},
        {"default, 5 s left", 5s, Case::Default, std::nullopt, true, -250ms},
        {"wait absent", 60s, Case::Wait, std::nullopt, false, 10s},
        {"wait -1", 60s, Case::Wait, -1.0, false, 10s},
        {"wait NaN", 60s, Case::Wait, kNaN, false, 10s},
        {"wait infinite", 60s, Case::Wait, kInf, false, 10s},
        {"wait 0", 60s, Case::Wait, 0.0, false, 0s},
        {"wait -0", 60s, Case::Wait, -0.0, false, 0s},
        {"wait 5.9", 60s, Case::Wait, 5.9, false, 5ms},
        {"wait 30 s", 60s, Case::Wait, 30000.0, false, 30s},
        {"wait 1e30", 60s, Case::Wait, 1e30, true, -250ms},
        {"wait 1e30, endless phase", forever, Case::Wait, 1e30, true, -250ms},
        {"wait 10 s, 5 s left", 5s, Case::Wait, std::nullopt, true, -250ms},
        {"sleep absent", 60s, Case::Sleep, std::nullopt, true, 0s},
        {"sleep -1", 60s, Case::Sleep, -1.0, true, 0s},
        {"sleep NaN", 60s, Case::Sleep, kNaN, true, 0s},
        {"sleep 5.9", 60s, Case::Sleep, 5.9, false, 5ms},
        {"sleep 0", 60s, Case::Sleep, 0.0, false, 0s},
        {"sleep 59.9 s", 60s, Case::Sleep, 59900.0, false, 59900ms},
        {"sleep 1e30", 60s, Case::Sleep, 1e30, true, 0s},
        {"sleep 1e30, endless phase", forever, Case::Sleep, 1e30, true, 0s},
        {"sleep absent, endless phase", forever, Case::Sleep, std::nullopt, true, 0s},
        {"sleep past the margin", 5s, Case::Sleep, 4900.0, false, 4900ms},
    };
    for (const auto& c : cases) {
        // Each row needs a new control, because its budget starts to count when it is made.
        const auto control = RunControl::make(c.budget);
        const Instant now = Clock::now();
        Instant got;
        switch (c.kind) {
            case Case::Default: got = default_wait_deadline(*control); break;
            case Case::Wait: got = wait_deadline(*control, c.timeout); break;
            case Case::Sleep: got = sleep_deadline(*control, c.timeout); break;
        }
        // Offsets from the phase deadline are zero or negative in the table, so this sum cannot
        // overflow even when the endless phase's deadline is the clock's last instant.
        const Instant want = (c.from_phase ? control->deadline() : now) + c.offset;
        EXPECT_EQ(got.time_since_epoch().count(), want.time_since_epoch().count()) << c.what;
        // Whatever the kind and the timeout, the result may not lie past the phase deadline.
        EXPECT_LE(got, control->deadline()) << c.what;
    }
}

}  // namespace
}  // namespace mendrel::runner
