/*
 * Checks how a run's control keeps one failure, measures its deadline and passes from the main
 * phase to the cleanup. The tests change phase by calling take_failure() and then start_phase()
 * with a new budget; the cleanup then begins without a failure unless the whole run was aborted.
 * Tests of budgets move a test clock by hand. The two tests that cancel start coroutines on an
 * io_context, let them reach their waits with poll(), fire the signal and let run() finish them,
 * with watch_cancellation() carrying the signal to the control.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/deadline_race.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "support/clock_steps.hpp"

using namespace mendrel;
using namespace mendrel::runner;
using namespace std::chrono_literals;

namespace {

// Builds a failure with the outcome Failed, as timeouts have. Cancels and aborts end with the
// outcome Error, so their tests write the whole RunFailure out.
RunFailure failed(std::string m, std::optional<uint32_t> line = std::nullopt) {
    return RunFailure{std::move(m), line, false, RunOutcome::Failed};
}

}  // namespace

TEST(RunControl, TheFirstFailureWinsAndEveryAttemptStops) {
    RunControl c(30s);
    EXPECT_FALSE(c.stop_requested());
    // The return value says whether this failure was stored. The second one is refused and leaves
    // no trace in the record.
    EXPECT_TRUE(c.record_failure(failed("first", 3)));
    EXPECT_FALSE(c.record_failure(failed("second")));
    EXPECT_TRUE(c.stop_requested());
    EXPECT_EQ(c.failure(), failed("first", 3));
    // Stopped already: no clock reading, no timeout recorded.
    Clock::use_test_time();
    Clock::advance(60s);
    // True here means that the run has to stop, not that its time ran out.
    EXPECT_TRUE(c.check_deadline());
    EXPECT_EQ(c.failure()->message, "first");
}

TEST(RunControl, TimeoutsNameThePhaseAndItsBudget) {
    Clock::use_test_time();
    // The message gives the budget in seconds without padding zeros: 1500ms reads "1.5s", 30s
    // reads "30s" and 250ms reads "0.25s".
    RunControl c(1500ms);
    EXPECT_FALSE(c.check_deadline());
    Clock::advance(1600ms);
    EXPECT_TRUE(c.check_deadline());
    EXPECT_EQ(c.failure(), failed("timeout: the run did not finish within 1.5s"));
    EXPECT_TRUE(c.check_deadline());

    // Taking the failure also empties the record, which leaves room for the cleanup's own.
    auto main = c.take_failure();
    EXPECT_EQ(main->message, "timeout: the run did not finish within 1.5s");
    EXPECT_FALSE(c.failure());
    // The new budget counts from this call, so the 1.6s already spent do not shorten it; the 31s
    // below pass it by one.
    c.start_phase(30s);
    EXPECT_TRUE(c.in_cleanup());
    EXPECT_FALSE(c.stop_requested());
    EXPECT_FALSE(c.check_deadline());
    Clock::advance(31s);
    EXPECT_TRUE(c.check_deadline());
    EXPECT_EQ(c.failure()->message, "timeout: the cleanup did not finish within 30s");

    RunControl quarter(250ms);
    // Records a timeout without asking the clock: no time has passed for this control. The line
    // given goes into the failure.
    EXPECT_TRUE(quarter.timeout_error(7));
    EXPECT_EQ(quarter.failure(), failed("timeout: the run did not finish within 0.25s", 7));
}

TEST(RunControl, FailActsOnlyInTheMainPhase) {
    RunControl c(30s);
    c.fail("cancelled");
    EXPECT_EQ(c.failure(), (RunFailure{"cancelled", std::nullopt, false, RunOutcome::Error}));

    RunControl timed(30s);
    timed.timeout_error(std::nullopt);
    // The timeout came first, so the cancel does not replace it.
    timed.fail("cancelled");
    EXPECT_EQ(timed.failure()->message, "timeout: the run did not finish within 30s");

    RunControl cleaning(30s);
    cleaning.take_failure();
    cleaning.start_phase(10s);
    // In the cleanup the call is dropped entirely: it neither records a failure nor asks for a
    // stop, so the cleanup can finish.
    cleaning.fail("cancelled");
    EXPECT_FALSE(cleaning.failure());
    EXPECT_FALSE(cleaning.stop_requested());
}

TEST(RunControl, FailureForStepAddsAMissingLineOnly) {
    RunControl c(30s);
    // With no failure recorded there is nothing to add a line to, and the call must not create
    // one.
    c.failure_for_step(4);
    EXPECT_FALSE(c.failure());
    c.record_failure(failed("no line"));
    c.failure_for_step(std::nullopt);
    EXPECT_EQ(c.failure()->line, std::nullopt);
    c.failure_for_step(4);
    EXPECT_EQ(c.failure()->line, 4u);
    // The first line given stays: 4 is not replaced by 9, so a later step cannot claim an earlier
    // step's failure.
    c.failure_for_step(9);
    EXPECT_EQ(c.failure()->line, 4u);
}

TEST(RunControl, BlockedHostsAreListedOnceInOrder) {
    RunControl c(30s);
    c.blocked_hosts().add("b.example");
    c.blocked_hosts().add("a.example");
    c.blocked_hosts().add("b.example");
    c.blocked_hosts().add("B.example");
    c.blocked_hosts().add("b.example");
    // Names are compared exactly, so "B.example" is an entry of its own. Five additions leave
    // three entries, in the order in which each was first seen.
    EXPECT_EQ(c.blocked_hosts().list(), (std::vector<std::string>{"b.example", "a.example", "B.example"}));
}

TEST(RunControl, ResetForExplorationGivesAFreshRecord) {
    Clock::use_test_time();
    RunControl c(1s);
    c.blocked_hosts().add("x.example");
    c.record_failure(failed("boom"));
    c.take_failure();
    c.start_phase(1s);
    // Called from the cleanup phase on purpose: the reset has to undo the phase as well as the
    // failure and the host list.
    c.reset_for_exploration(5s);
    EXPECT_FALSE(c.failure());
    EXPECT_FALSE(c.in_cleanup());
    EXPECT_FALSE(c.stop_requested());
    EXPECT_TRUE(c.blocked_hosts().list().empty());
    // Four seconds would pass either of the earlier 1s budgets but not the new one of 5s.
    Clock::advance(4s);
    EXPECT_FALSE(c.check_deadline());
}

TEST(RunControl, AnAbsurdBudgetClampsTheDeadline) {
    RunControl c(Clock::duration::max());
    // Adding the largest duration to the present time would overflow, so the deadline stops at the
    // clock's last instant.
    EXPECT_EQ(c.deadline(), Clock::time_point::max());
    EXPECT_FALSE(c.check_deadline());
}

// The run's waits stop kEndReserve before its end bound, in the overrun
// as after an abort, so that what the run's end does after them (the
// question to its browser, the session's close) still comes before it.
TEST(RunControl, TheRunsWaitsLeaveTheEndItsReserve) {
    // The exact comparisons below need a clock that stands still between the calls.
    test::FrozenClock frozen;
    Clock::use_test_time();
    RunControl c(3s);
    const auto start = Clock::now();
    EXPECT_EQ(c.end_bound(), start + 3s + kRunOverrun);
    EXPECT_EQ(c.wait_bound(), c.end_bound() - kEndReserve);
    // bounded() gives the earlier of now plus the wait asked for and the wait bound: 1s fits, 10s
    // does not.
    EXPECT_EQ(c.bounded(1s), start + 1s);
    EXPECT_EQ(c.bounded(10s), c.wait_bound());
    // One second past the 3s deadline the bound is unchanged: it hangs on the phase's end, not on
    // the time of the call.
    Clock::advance(4s);
    EXPECT_EQ(c.bounded(10s), c.wait_bound());
    c.abort("interrupted");
    EXPECT_EQ(c.end_bound(), Clock::now() + kAbortOverrun);
    EXPECT_EQ(c.bounded(10s), Clock::now() + kAbortOverrun - kEndReserve);
    // An unbounded budget stays unbounded, without overflow.
    RunControl endless(Clock::duration::max());
    // An overflowing sum could land in the past and make every wait return at once.
    EXPECT_GT(endless.bounded(Clock::duration::max()), Clock::now() + 3600s);
}

TEST(CancelSignal, WakesEveryWaiterAndFailsTheRun) {
    boost::asio::io_context io;
    auto signal = std::make_shared<CancelSignal>();
    auto control = RunControl::make(30s);
    int woken = 0;
    for (int i = 0; i < 3; ++i)
        boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
            co_await signal->wait();
            ++woken;
        }, boost::asio::detached);
    boost::asio::co_spawn(io, watch_cancellation(signal, control), boost::asio::detached);
    // poll() runs what is ready and returns without blocking, so every coroutine stands at its
    // wait before the signal fires.
    io.poll();
    EXPECT_EQ(woken, 0);
    EXPECT_FALSE(is_cancelled(*signal));
    signal->cancel();
    io.run();
    EXPECT_EQ(woken, 3);
    EXPECT_TRUE(is_cancelled(*signal));
    EXPECT_EQ(control->failure(), (RunFailure{"cancelled", std::nullopt, false, RunOutcome::Error}));
}

// An abort ends the run in either phase: its reason is the failure, every
// wait on the control returns at once, a wait raced against it gives up its
// operation, and nothing of the run waits past the abort's short bound.
TEST(RunControl, AnAbortWakesEveryWaitAndOutlastsThePhase) {
    boost::asio::io_context io;
    auto signal = std::make_shared<CancelSignal>();
    auto control = RunControl::make(3600s);
    const auto far = Clock::now() + 3600s;
    int woken = 0;
    // The outer optional tells whether the race has ended, the inner one whether the operation
    // won: unset while it runs, an empty inner value when it was given up, 7 when the operation
    // returned 7.
    std::optional<std::optional<int>> raced;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        co_await control->sleep_until(far);
        ++woken;
    }, boost::asio::detached);
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        co_await control->wait_aborted();
        ++woken;
    }, boost::asio::detached);
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        auto never = []() -> boost::asio::awaitable<int> {
            co_await Clock::sleep_until(Clock::now() + 3600s);
            co_return 1;
        };
        raced = co_await until_deadline(never(), far, control->wait_aborted());
    }, boost::asio::detached);
    boost::asio::co_spawn(io, watch_cancellation(signal, control), boost::asio::detached);
    io.poll();
    EXPECT_EQ(woken, 0);
    EXPECT_FALSE(control->aborted());
    EXPECT_GT(control->end_bound(), Clock::now() + 3000s);

    // The reach whole_run is what carries the abort into the cleanup phase checked at the end.
    signal->cancel("interrupted", CancelReach::whole_run);
    io.run();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(raced, std::optional<std::optional<int>>(std::optional<int>{})) << "the raced operation is given up";
    EXPECT_TRUE(control->aborted());
    EXPECT_TRUE(control->check_deadline());
    EXPECT_EQ(control->failure(), (RunFailure{"interrupted", std::nullopt, false, RunOutcome::Error}));
    EXPECT_LE(control->end_bound(), Clock::now() + kAbortOverrun);
    EXPECT_LE(control->bounded(3600s), Clock::now() + kAbortOverrun);

    // The cleanup phase of an aborted run is aborted too, for the same
    // reason, and fail() does not replace it.
    control->take_failure();
    // The 60s asked for do not lengthen an aborted run: its end bound stays within kAbortOverrun.
    control->start_phase(60s);
    EXPECT_TRUE(control->stop_requested());
    EXPECT_EQ(control->failure(), (RunFailure{"interrupted", std::nullopt, false, RunOutcome::Error}));
    EXPECT_LE(control->end_bound(), Clock::now() + kAbortOverrun);
}

// The operation that wins a race against a deadline and a stop is its
// result; the stop left waiting is given up with the race.
TEST(RunControl, AnOperationThatWinsTheRaceIsItsResult) {
    boost::asio::io_context io;
    auto control = RunControl::make(3600s);
    std::optional<std::optional<int>> raced;
    boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> {
        auto quick = []() -> boost::asio::awaitable<int> { co_return 7; };
        raced = co_await until_deadline(quick(), Clock::now() + 3600s, control->wait_aborted());
    }, boost::asio::detached);
    // run() returns only when no work is left, so a deadline timer or stop wait that outlived the
    // race would hold the test up.
    io.run();
    EXPECT_EQ(raced, std::optional<std::optional<int>>(7));
    EXPECT_FALSE(control->aborted());
}
