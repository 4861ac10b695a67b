// The wait after a failed call to the server.

#include <gtest/gtest.h>

#include <chrono>

#include "agent/api/backoff.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, DoublesUpToTheCapPlusTheWallClocksMilliseconds) {
    test::FrozenClock frozen;
    struct Case {
        uint32_t attempt;
        uint64_t cap;
        std::chrono::seconds whole;
    };
    const Case cases[] = {{0, 60, 1s},   {1, 60, 2s},    {5, 60, 32s},   {6, 60, 60s},
                          {8, 300, 256s}, {10, 300, 300s}, {25, 300, 300s}, {40, 10, 10s}};
    for (const auto& c : cases) {
        const int64_t sub = Clock::unix_ms() % 1000;
        const auto delay = backoff_delay(c.attempt, c.cap);
        EXPECT_EQ(delay, c.whole + std::chrono::milliseconds(sub)) << c.attempt << " cap " << c.cap;
        EXPECT_EQ(delay % 1ms, Clock::duration::zero());
        Clock::advance(123ms);
    }
}

}  // namespace
}  // namespace mendrel::agent
