// A run follows its browser's end. One that exited fails the run's main
// phase, whose cleanup still runs (and meets the closed pipe at once); one
// found not answering ends the whole run where it stands, its cleanup
// included, within the abort's short bound: no wait on it is answered.

#include "runner/orchestration/browser_end.hpp"

#include <gtest/gtest.h>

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
        std::string how;
        bool whole_run;
    };
    const Case cases[] = {
        {"exited", false, "the browser exited (killed by signal 9)", false},
        {"not answering", true, std::string(kBrowserNotAnswering), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Runtime rt;
        auto life = std::make_shared<BrowserLife>();
        auto control = RunControl::make(30s);
        Clock::advance(20s);
        if (c.not_answering) life->note_not_answering();
        life->end(c.how);
        rt.run(follow_browser_end(life, control));

        ASSERT_TRUE(control->failure());
        EXPECT_EQ(control->failure()->message, "browser: " + c.how);
        EXPECT_EQ(control->run_aborted(), c.whole_run);
        // The run's waits end now, not at the phase's deadline.
        EXPECT_EQ(control->end_bound(),
                  c.whole_run ? Clock::now() + kAbortOverrun : control->deadline() + kRunOverrun);

        // The cleanup phase: afresh after an exit, ended before it begins
        // after the silence, with the browser's end as its error.
        control->take_failure();
        control->start_phase(60s);
        EXPECT_EQ(control->stop_requested(), c.whole_run);
        EXPECT_EQ(control->failure().has_value(), c.whole_run);
        if (c.whole_run) {
            EXPECT_EQ(control->failure()->message, "browser: " + c.how);
            EXPECT_LE(control->end_bound(), Clock::now() + kAbortOverrun);
        }
    }
}

}  // namespace
}  // namespace mendrel::runner
