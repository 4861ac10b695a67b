// Every test starts on the real clock. A test that moved or froze the test
// clock would otherwise hand its times to the tests after it in the same
// program, and a comparison with a real time (a process's start, a file's
// age) would then see the wrong order.

#include <gtest/gtest.h>

#include "core/clock.hpp"

namespace {

class ClockTakenBack : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        mendrel::Clock::freeze(false);
        const auto offset = mendrel::Clock::offset();
        if (offset != mendrel::Clock::duration::zero()) mendrel::Clock::advance(-offset);
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ClockTakenBack);
    return true;
}();

}  // namespace
