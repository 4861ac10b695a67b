// The selector wait: states, the timeout message, the run deadline and
// failures of a try (test clock), then on a real page.

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/support/served_page.hpp"
#include "support/clock_steps.hpp"
#include "runner/surfaces/desktop/desktop_error.hpp"
#include "runner/surfaces/page/locate/selector_wait.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;

// Checks poll_selector_state with scripted answers on a test clock, then poll_in_frame on a page
// in the browser. In the fixture tests a ScriptedLookup stands in for the page, and the clock
// moves by 100 ms whenever the wait sleeps, so the number of tries and the time spent can be
// compared exactly. Each test hands over a deadline, a RunControl and the state wanted, and reads
// back either the found element or a StepError.
ElementHandle element(bool visible) {
    ElementHandle h;
    h.object_id = "obj";
    h.visible = visible;
    return h;
}

// Answers each try from a list (the last answer repeats) and counts tries.
struct ScriptedLookup {
    std::vector<StepResult<FoundElement>> answers;
    // Shared, so that a copy of the lookup adds to the same count.
    std::shared_ptr<std::atomic<int>> tries = std::make_shared<std::atomic<int>>(0);
    ElementLookup fn() {
        return [this]() -> boost::asio::awaitable<StepResult<FoundElement>> {
            // The old count is the index, capped at the last answer: with three answers the tries
            // take 0, 1, 2, 2 and so on. The list needs at least one answer, because size() - 1 on
            // an empty one wraps round to a huge number.
            size_t i = std::min<size_t>(static_cast<size_t>((*tries)++), answers.size() - 1);
            co_return answers[i];
        };
    }
};

class SelectorWait : public ::testing::Test {
protected:
    // Runs the wait on a still clock that moves on by 100 ms whenever the
    // wait sleeps, so every try falls on a whole step.
    StepResult<FoundElement> wait(ScriptedLookup& lookup, SelectorState state, Clock::duration timeout,
                                  RunControl& control) {
        // Kept in a local so that the function, which points back at the lookup, lives until the
        // wait has run to its end.
        auto lookup_fn = lookup.fn();
        return test::run_stepping_clock(
            rt.executor(), poll_selector_state(Clock::now() + timeout, control, lookup_fn, state, "{ css: \"#x\" }"),
            100ms);
    }
    // Declared first, so the clock is already frozen when the runtime starts and when the run's
    // control below is made; members are destroyed in the opposite order.
    test::FrozenClock frozen;
    test::Runtime rt;
    // An hour is far beyond the timeouts used here, so the run's deadline stays out of the way
    // unless a test brings a control of its own.
    std::shared_ptr<RunControl> control = RunControl::make(std::chrono::hours(1));
};

TEST_F(SelectorWait, EachStateHoldsWhenItShould) {
    struct Case {
        SelectorState state;
        StepResult<FoundElement> answer;
        bool holds;
    } cases[] = {
        {SelectorState::Visible, FoundElement(element(true)), true},
        {SelectorState::Visible, FoundElement(element(false)), false},
        {SelectorState::Visible, FoundElement(), false},
        {SelectorState::Attached, FoundElement(element(false)), true},
        {SelectorState::Attached, FoundElement(), false},
        {SelectorState::Hidden, FoundElement(), true},
        {SelectorState::Hidden, FoundElement(element(false)), true},
        {SelectorState::Hidden, FoundElement(element(true)), false},
    };
    // Each case gets a fresh lookup, so its count of tries starts at zero.
    for (auto& c : cases) {
        ScriptedLookup lookup{{c.answer}};
        // A deadline already past still gets one try.
        auto r = wait(lookup, c.state, -1s, *control);
        EXPECT_EQ(r.ok(), c.holds) << selector_state_word(c.state);
        EXPECT_EQ(*lookup.tries, 1);
        if (r.ok()) {
            // Hidden holds both for no element and for an invisible one. The wait passes on the
            // answer that held, so the value is empty in the first case and set in the second.
            EXPECT_EQ(r.value().has_value(), c.answer.value().has_value());
        }
    }
}

TEST_F(SelectorWait, RetriesEvery100msAndNamesTheWaitOnTimeout) {
    // The tries at 0 ms and 100 ms find nothing, and the one at 200 ms finds a visible element.
    ScriptedLookup appears{{FoundElement(), FoundElement(), FoundElement(element(true))}};
    auto found = wait(appears, SelectorState::Visible, 5s, *control);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*appears.tries, 3);
    EXPECT_EQ(found.value()->object_id, "obj");

    ScriptedLookup never{{FoundElement()}};
    // Read only now, because the first wait has already moved the clock.
    auto start = Clock::now();
    auto r = wait(never, SelectorState::Visible, 5s, *control);
    EXPECT_EQ(r.error(), StepError::fail("{ css: \"#x\" } did not become visible within 5s"));
    EXPECT_EQ(Clock::now() - start, 5s);
    EXPECT_EQ(*never.tries, 51);  // at 0 ms, 100 ms, ... and 5 s
}

// The budget a wait tells counts from the instant its deadline was set, not
// from its first look, which a busy machine may begin late.
TEST_F(SelectorWait, TheBudgetToldIsTheOneSetHoweverLateTheFirstLook) {
    Clock::use_test_time();
    const auto set_at = Clock::now();
    const auto deadline = set_at + 3s;
    // 2.999s of the 3s are left when the wait starts. Passing set_at is what makes the message say
    // 3s and not the time left.
    Clock::advance(1ms);
    ScriptedLookup never{{FoundElement()}};
    auto lookup_fn = never.fn();
    auto told = test::run_stepping_clock(
        rt.executor(), poll_selector_state(deadline, *control, lookup_fn, SelectorState::Visible, "{ css: \"#x\" }", set_at),
        100ms);
    EXPECT_EQ(told.error(), StepError::fail("{ css: \"#x\" } did not become visible within 3s"));
    // Without it, the wait counts from its own start.
    auto lookup_again = never.fn();
    // No instant is passed here, so the budget is the deadline less the wait's own start, told to
    // the millisecond.
    auto own = test::run_stepping_clock(
        rt.executor(), poll_selector_state(Clock::now() + 2999ms, *control, lookup_again, SelectorState::Visible, "{ css: \"#x\" }"),
        100ms);
    EXPECT_EQ(own.error(), StepError::fail("{ css: \"#x\" } did not become visible within 2.999s"));
}

TEST_F(SelectorWait, StopsAtTheRunDeadlineAndOnAFailedTry) {
    // The run ends after 300 ms, long before the 10s given to the selector, so the wait must
    // answer Aborted and not its own timeout message.
    auto short_run = RunControl::make(300ms);
    ScriptedLookup never{{FoundElement()}};
    auto r = wait(never, SelectorState::Attached, 10s, *short_run);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, StepError::Kind::Aborted);
    EXPECT_TRUE(short_run->check_deadline());

    // Finding nothing would satisfy Hidden, but a lookup that fails is not taken for an absent
    // element: its error ends the wait at the first try and comes back unchanged.
    ScriptedLookup failing{{StepResult<FoundElement>(StepError::fail("page 2 closed"))}};
    EXPECT_EQ(wait(failing, SelectorState::Hidden, 10s, *control).error(), StepError::fail("page 2 closed"));
    EXPECT_EQ(*failing.tries, 1);
}

// A failure that the worker reports keeps both its kind, fail or error, and its text. Trouble with
// the worker itself becomes an error with "desktop: " in front.
TEST(DesktopError, WorkerFailuresKeepTheirMessage) {
    using desktop::CallError;
    using desktop::Failure;
    EXPECT_EQ(desktop_error(CallError::failed(Failure::fail("no such window"))), StepError::fail("no such window"));
    EXPECT_EQ(desktop_error(CallError::failed(Failure::error("access denied"))), StepError::error("access denied"));
    EXPECT_EQ(desktop_error(CallError::worker("the worker has stopped")),
              StepError::error("desktop: the worker has stopped"));
}

class SelectorWaitPage : public test::ServedPage {};

TEST_F(SelectorWaitPage, WaitsForAnElementThePageAddsLater) {
    load(R"(<html><body><script>
        setTimeout(() => { const p = document.createElement('p'); p.id = 'late'; document.body.appendChild(p); }, 300);
        </script></body></html>)");
    Selector late{sel::Css{"#late"}};
    // Attached asks only that the element exists, so the empty paragraph is enough once the 300 ms
    // timer has added it.
    auto r = rt.run(poll_in_frame(Clock::now() + 10s, page, late, SelectorState::Attached, "{ css: \"#late\" }"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(r.value().has_value());
    EXPECT_FALSE(r.value()->object_id.empty());

    // The deadline is the present moment, which still allows one try. Nothing matches #none, so
    // Hidden holds at once with an empty value.
    auto hidden = rt.run(poll_in_frame(Clock::now(), page, Selector{sel::Css{"#none"}}, SelectorState::Hidden, ""));
    ASSERT_TRUE(hidden.ok());
    EXPECT_FALSE(hidden.value().has_value());

    // Only the recorded state is marked closed, and #late is still in the document. The wait must
    // therefore heed the mark before an element that would satisfy it, and the message takes its
    // number from the state.
    page->state->number = 3;
    page->state->on_closed();
    EXPECT_EQ(rt.run(poll_in_frame(Clock::now() + 10s, page, late, SelectorState::Attached, "")).error(),
              StepError::fail("page 3 closed"));
}

}  // namespace
}  // namespace mendrel::runner
