// The service's cancel reaches the main phase alone: the run stops where it
// stands, with "cancelled" and every wait woken, and its cleanup phase then
// runs with its own deadline and bounds; a cancel during the cleanup
// changes nothing. A stop signal's abort reaches the cleanup too.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "runner/vocabulary/control/run_control.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;

const RunFailure kCancelled{"cancelled", std::nullopt, false, RunOutcome::Error};

TEST(MainPhaseCancel, TheMainPhaseStopsAndTheCleanupRunsWithItsOwnBounds) {
    boost::asio::io_context io;
    auto signal = std::make_shared<CancelSignal>();
    auto control = RunControl::make(3600s);
    int woken = 0;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        co_await control->sleep_until(Clock::now() + 3600s);
        ++woken;
    }, boost::asio::detached);
    boost::asio::co_spawn(io, watch_cancellation(signal, control), boost::asio::detached);
    io.poll();
    signal->cancel();
    io.run();
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(control->aborted());
    EXPECT_TRUE(control->stop_requested());
    EXPECT_EQ(control->failure(), kCancelled);
    EXPECT_LE(control->end_bound(), Clock::now() + kAbortOverrun);

    // The end of the script: the main phase's failure is taken, and the
    // cleanup phase is open with its whole budget.
    EXPECT_EQ(control->take_failure(), kCancelled);
    control->start_phase(60s);
    EXPECT_FALSE(control->aborted());
    EXPECT_FALSE(control->stop_requested());
    EXPECT_EQ(control->failure(), std::nullopt);
    EXPECT_FALSE(control->check_deadline());
    EXPECT_GT(control->end_bound(), Clock::now() + 59s);

    // Its waits wait again, until the cleanup's own end.
    bool slept = false;
    boost::asio::io_context cleanup_io;
    boost::asio::co_spawn(cleanup_io, [&]() -> boost::asio::awaitable<void> {
        co_await control->sleep_until(Clock::now() + 3600s);
        slept = true;
    }, boost::asio::detached);
    cleanup_io.poll();
    EXPECT_FALSE(slept) << "a wait of the cleanup is not woken by the main phase's cancel";
    cleanup_io.stop();
}

TEST(MainPhaseCancel, ACancelDuringTheCleanupChangesNothing) {
    auto control = RunControl::make(3600s);
    control->take_failure();
    control->start_phase(60s);
    control->abort_main_phase("cancelled");
    EXPECT_FALSE(control->aborted());
    EXPECT_FALSE(control->stop_requested());
    EXPECT_EQ(control->failure(), std::nullopt);
}

// Which reach each caller gives: the same signal, two ends.
TEST(MainPhaseCancel, AWholeRunAbortReachesTheCleanup) {
    for (const auto reach : {CancelReach::main_phase, CancelReach::whole_run}) {
        boost::asio::io_context io;
        auto signal = std::make_shared<CancelSignal>();
        auto control = RunControl::make(3600s);
        boost::asio::co_spawn(io, watch_cancellation(signal, control), boost::asio::detached);
        io.poll();
        signal->cancel(reach == CancelReach::whole_run ? "interrupted" : "cancelled", reach);
        io.run();
        control->take_failure();
        control->start_phase(60s);
        if (reach == CancelReach::whole_run) {
            EXPECT_TRUE(control->stop_requested());
            EXPECT_EQ(control->failure(), (RunFailure{"interrupted", std::nullopt, false, RunOutcome::Error}));
        } else {
            EXPECT_FALSE(control->stop_requested());
            EXPECT_EQ(control->failure(), std::nullopt);
        }
    }
}

}  // namespace
}  // namespace mendrel::runner
