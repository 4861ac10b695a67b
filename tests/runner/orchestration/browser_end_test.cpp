// A run follows its browser's end. One that exited fails the run's main
// phase, whose cleanup still runs (and meets the closed pipe at once); one
// found not answering (it has not ended: its process is still there) ends
// the whole run where it stands, its cleanup included, which fails with it,
// within the abort's short bound and never past the run's own end bound.

#include "runner/orchestration/browser_end.hpp"

#include <gtest/gtest.h>

#include "runner/engines/cdp/connection.hpp"

#include "support/clock_steps.hpp"
#include "support/runtime.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;

TEST(BrowserEnd, ABrowserFoundNotAnsweringEndsTheWholeRunCleanupIncluded) {
    test::FrozenClock frozen;
    struct Case {
        const char* name;
        bool not_answering;
        // When the browser is lost, into the run's 30 s.
        Clock::duration at;
        std::string how;
        bool whole_run;
    };
    const Case cases[] = {
        {"exited", false, 20s, "the browser exited (killed by signal 9)", false},
        {"not answering", true, 20s, std::string(kBrowserNotAnswering), true},
        // Found by a question that used what was left of the run's end: the
        // abort adds nothing to it.
        {"not answering, found just before the end bound", true, 30s + kRunOverrun - 100ms,
         std::string(kBrowserNotAnswering), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Runtime rt;
        auto life = std::make_shared<BrowserLife>();
        auto control = RunControl::make(30s);
        const auto run_end = control->end_bound();
        auto follow = rt.spawn(follow_browser_end(life, control));
        Clock::advance(c.at);
        if (c.not_answering) life->note_not_answering();
        else life->end(c.how);
        follow.get();

        // Not answering is not ended: the browser's close ends it.
        EXPECT_EQ(life->ended().has_value(), !c.not_answering);
        ASSERT_TRUE(control->failure());
        EXPECT_EQ(control->failure()->message, "browser: " + c.how);
        EXPECT_EQ(control->run_aborted(), c.whole_run);
        // The run's waits end now, not at the phase's deadline, and never
        // later than the run's end bound.
        const auto bound = c.whole_run ? std::min(Clock::now() + kAbortOverrun, run_end) : run_end;
        EXPECT_EQ(control->end_bound(), bound);

        // The cleanup phase: afresh after an exit; after the silence, ended
        // before it begins, with the browser's end as its error, within the
        // same bound.
        control->take_failure();
        control->start_phase(60s);
        EXPECT_EQ(control->stop_requested(), c.whole_run);
        EXPECT_EQ(control->failure().has_value(), c.whole_run);
        if (c.whole_run) {
            EXPECT_EQ(control->failure()->message, "browser: " + c.how);
            EXPECT_EQ(control->cleanup_on_abort(), CleanupOnAbort::fails);
            EXPECT_EQ(control->end_bound(), bound);
        }
    }
}

// A browser already found not answering (by another run on it, or by the
// engine's check) is not asked again: the answer is known, at once.
TEST(BrowserEnd, ABrowserKnownNotAnsweringIsNotAskedAgain) {
    test::FrozenClock frozen;
    test::Runtime rt;
    ContextBrowser browser;
    browser.life = std::make_shared<BrowserLife>();
    browser.life->note_not_answering();
    EXPECT_TRUE(rt.run(found_not_answering(browser, Clock::now())));
    RunResult result;
    result.result = RunOutcome::Failed;
    result.message = "click: #never did not become visible within 5s";
    rt.run(name_browser_failure(&browser, result, Clock::now()));
    EXPECT_EQ(result.result, RunOutcome::Error);
    EXPECT_EQ(result.message, "browser: the browser is not answering");
}

// A browser killed a moment before the run's end: commands sent to it fail
// on the closed pipe while our reader has not yet read to the pipe's end,
// so the connection is not yet marked closed. The question's closed answer
// counts as the close: the exit's text, which follows, names the failure.
TEST(BrowserEnd, ACommandFailingOnTheClosedPipeWaitsForTheExitText) {
    test::FrozenClock frozen;
    // A pipe whose reading end is gone: every write fails, nothing comes
    // back and the end of the other pipe is never read.
    struct ClosedPipe final : CdpCommandSink {
        bool write(std::string) override { return false; }
    };
    const std::string killed = "the browser exited (killed by signal 9)";
    for (const bool exit_comes : {true, false}) {
        SCOPED_TRACE(exit_comes ? "the exit's text comes" : "no exit's text");
        test::Runtime rt;
        auto pipe = std::make_shared<ClosedPipe>();
        auto built = CdpConnection::over(pipe);
        ContextBrowser browser;
        browser.connection = built.connection;
        auto life = std::make_shared<BrowserLife>();
        browser.life = life;
        RunResult result;
        result.result = RunOutcome::Failed;
        result.message = "waitFor: browser connection closed";
        result.steps.push_back(Step{});
        result.steps.back().result = StepOutcome::Failed;
        result.steps.back().error = result.message;

        const auto bound = Clock::now() + 10s;
        if (exit_comes) {
            auto naming = rt.spawn(name_browser_failure(&browser, result, bound));
            // The browser's exit is read only once the question has failed
            // and the naming waits.
            ASSERT_TRUE(Clock::wait_for_sleepers(1));
            life->end(killed);
            naming.get();
        } else {
            test::run_stepping_clock(rt.executor(), name_browser_failure(&browser, result, bound), 100ms);
            EXPECT_LE(Clock::now(), bound);
        }

        EXPECT_FALSE(browser.connection->is_closed());
        const std::string named = "browser: " + (exit_comes ? killed : std::string("browser connection closed"));
        EXPECT_EQ(result.result, RunOutcome::Error);
        EXPECT_EQ(result.message, named);
        EXPECT_EQ(result.steps.back().result, StepOutcome::Error);
        EXPECT_EQ(result.steps.back().error, named);
    }
}

// A stop asked for from outside skips the cleanup of a run it aborts.
TEST(BrowserEnd, AStopOfTheWholeRunSkipsItsCleanup) {
    test::FrozenClock frozen;
    auto control = RunControl::make(30s);
    control->abort("interrupted");
    // A later abort for another reason leaves the first one's choice.
    control->abort("browser: the browser is not answering", CleanupOnAbort::fails);
    EXPECT_EQ(control->failure()->message, "interrupted");
    EXPECT_EQ(control->cleanup_on_abort(), CleanupOnAbort::skipped);
}

}  // namespace
}  // namespace mendrel::runner
