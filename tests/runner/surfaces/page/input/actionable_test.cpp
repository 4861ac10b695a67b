// The actionability wait against the real browser: pages served on
// 127.0.0.1 with elements that are ready, covered, moving, disabled,
// read-only, far down, unreachable by the pointer, hidden, removed, or
// reached through their label.

#include <gtest/gtest.h>

#include "runner/support/served_page.hpp"
#include "runner/surfaces/page/input/actionable.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using K = ProbeState::Kind;
using std::chrono::milliseconds;

// The pause is chosen from the number of the try and the state it found. For an absent element it
// grows from 20 to 50 to 100 ms over the first three tries, and a covered one still gets 100 ms at
// the ninth, so the growth has a ceiling. A moving, unrendered or detached element gets 50 ms at
// the seventh try, half of that ceiling.
TEST(ActionableWait, PausesGrowAndStayShortWhileTheElementMoves) {
    EXPECT_EQ(actionable_pause(1, K::NoElement), milliseconds(20));
    EXPECT_EQ(actionable_pause(1, K::Moving), milliseconds(20));
    EXPECT_EQ(actionable_pause(2, K::NoElement), milliseconds(50));
    EXPECT_EQ(actionable_pause(3, K::NoElement), milliseconds(100));
    EXPECT_EQ(actionable_pause(9, K::Covered), milliseconds(100));
    for (K k : {K::Moving, K::Unrendered, K::Detached}) EXPECT_EQ(actionable_pause(7, k), milliseconds(50));
}

// The description goes into the text as it stands, so it must already be in display form. Moving
// and Unrendered share one wording: the kind tells them apart, the message does not.
TEST(ActionableWait, FinalMessagesNameTheTarget) {
    const std::string d = "{ css: \"#b\" }";
    EXPECT_EQ(probe_state_message(ProbeState::of(K::NoElement), d), "no element matches { css: \"#b\" }");
    EXPECT_EQ(probe_state_message(ProbeState::of(K::Hidden), d), "no visible element matches { css: \"#b\" }");
    EXPECT_EQ(probe_state_message(ProbeState::of(K::Disabled), d), d + " is disabled");
    EXPECT_EQ(probe_state_message(ProbeState::of(K::ReadOnly), d), d + " is read-only");
    EXPECT_EQ(probe_state_message(ProbeState::of(K::Moving), d), d + " is still moving");
    EXPECT_EQ(probe_state_message(ProbeState::of(K::Unrendered), d), d + " is still moving");
    // Covered and NoPointer carry a second text, the element that the pointer would reach instead,
    // and it lands in the message unchanged.
    EXPECT_EQ(probe_state_message(ProbeState::of(K::Covered, "<div>"), d), d + " is covered by <div>");
    EXPECT_EQ(probe_state_message(ProbeState::of(K::NoPointer, "<p>"), d),
              d + " does not receive pointer events (they reach <p>)");
    EXPECT_EQ(probe_state_message(ProbeState::of(K::Outside), d), d + " cannot be scrolled into view");
    EXPECT_EQ(probe_state_message(ProbeState::of(K::Detached), d), d + " was detached from the page on every try");
    EXPECT_EQ(probe_state_message(ProbeState::of(K::NoAnswer), d),
              d + ": the page did not answer within the action wait");
}

// A malformed answer still gives a full phrase. A tag that is no string, such as 3, or an absent
// one becomes "?", and an empty or absent role becomes "none", so even a null value can be
// described.
TEST(ActionableWait, TagAndRoleOfAnAnswer) {
    EXPECT_EQ(describe_tag_role(json::parse(R"({"tag":"div","role":"button"})")), "a <div> (role button)");
    EXPECT_EQ(describe_tag_role(json::parse(R"({"tag":"span","role":""})")), "a <span> (role none)");
    EXPECT_EQ(describe_tag_role(json::parse(R"({"tag":3})")), "a <?> (role none)");
    EXPECT_EQ(describe_tag_role(Json()), "a <?> (role none)");
}

// The tests below rely on this geometry. The class "at" gives a border box of 80 by 30 at left 10,
// so a centre lies at x = 10 + 40 and y = top + 15. The sheet #cover spans y 50 to 100 and so
// hides #under, whose centre is at (50, 75). The tall body leaves room to scroll down to #far.
// Moving or resizing an element means recomputing the expected points.
const char* const kElementsPage = R"(<html><head><style>
.at { position: absolute; left: 10px; width: 80px; height: 30px; margin: 0; box-sizing: border-box }
@keyframes slide { from { left: 10px } to { left: 600px } }
</style></head><body style="margin:0;height:4000px">
<button id="ready" class="at" style="top:10px" onclick="window.clicks=(window.clicks||0)+1">Ready</button>
<button id="under" class="at" style="top:60px">Under</button>
<div id="cover" class="sheet" style="position:absolute;left:0;top:50px;width:200px;height:50px"></div>
<button id="slide" class="at" style="top:120px;animation:slide 1s linear infinite">Slide</button>
<button id="off" class="at" style="top:170px" disabled>Off</button>
<input id="ro" class="at" style="top:210px" readonly value="x">
<div id="parent" style="position:absolute;left:10px;top:260px;width:200px;height:40px"><button id="nop" style="pointer-events:none;width:80px;height:30px;box-sizing:border-box">No</button></div>
<button id="hid" class="at" style="top:310px;display:none">Hidden</button>
<div id="fake" class="at" style="top:350px" role="button">Fake</div>
<label id="lab" style="position:absolute;left:10px;top:400px;width:100px;height:20px"><input type="checkbox" id="box" style="position:absolute;left:-9999px">Agree</label>
<input id="text" class="at" style="top:450px">
<ul id="list" style="position:absolute;left:300px;top:10px;margin:0"><li style="height:20px">One</li><li style="height:20px">Two</li></ul>
<button id="far" class="at" style="top:3000px">Far</button>
</body></html>)";

// SetUp loads the elements page for each test, so a removed element, a scrolled page or a running
// timer is not carried into the next one. The helpers differ in how much time they give: wait()
// retries within a budget, one_try() gets a single look.
class Actionability : public test::ServedPage {
protected:
    Actionability() : ServedPage(test::PageDomains::page_runtime_dom) {}
    void SetUp() override {
        ServedPage::SetUp();
        load("/elements", kElementsPage);
    }
    // The second member is the display form that messages quote, and the empty third one means
    // that the matched element itself is acted on, with no derivation.
    ActionTarget target(const std::string& css_text) {
        return ActionTarget{css(css_text), "{ css: \"" + css_text + "\" }", std::nullopt};
    }
    StepResult<Actionable> wait(const ActionTarget& t, ActionChecks checks, milliseconds budget = milliseconds(15000)) {
        return rt.run(wait_actionable(Clock::now() + budget, *page, t, checks));
    }
    // One whole try at a deadline that has come: the clock stands still, so
    // the try is never cut short and its state is the answer.
    StepResult<Actionable> one_try(const ActionTarget& t, ActionChecks checks) {
        // The guard must be made before Clock::now() is read and must outlive the run. As a local
        // it is destroyed only after the return value has been computed, so the deadline and the
        // wait see the same instant.
        test::FrozenClock frozen;
        return rt.run(wait_actionable(Clock::now(), *page, t, checks));
    }
    // The flags go by position: the second asks for an enabled element, the third for an editable
    // one, and the fifth lets a label stand in for its field. Hover differs from a click just in
    // the second flag, and a fill keeps the second and third alone. Reordering the members of
    // ActionChecks would silently change what these constants mean.
    static constexpr ActionChecks kClick{true, true, false, true, false};
    static constexpr ActionChecks kHover{true, false, false, true, false};
    static constexpr ActionChecks kFill{false, true, true, false, false};
};

TEST_F(Actionability, AReadyButtonIsFoundAtItsCentre) {
    auto r = wait(target("#ready"), kClick);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The point is the centre of the border box: 10 + 80 / 2 = 50 across and 10 + 30 / 2 = 25
    // down.
    EXPECT_EQ(r.value().x, 50);
    EXPECT_EQ(r.value().y, 25);
    EXPECT_FALSE(r.value().element.object_id.empty());
    // Fill's checks on a plain text field.
    auto text = wait(target("#text"), kFill);
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(text.value().y, 465);
}

TEST_F(Actionability, FinalStatesNameTheElementAndWhatStandsInTheWay) {
    struct Case {
        const char* css;
        ActionChecks checks;
        std::string want;
    };
    // Each row stops at a different state. #hid exists but has display:none, so it is reported as
    // not visible rather than not matched. #nop ignores the pointer, so at its centre (50, 275)
    // the hit goes to the #parent box around it.
    const Case cases[] = {
        {"#under", kClick, "{ css: \"#under\" } is covered by <div id=\"cover\" class=\"sheet\">"},
        {"#slide", kClick, "{ css: \"#slide\" } is still moving"},
        {"#off", kClick, "{ css: \"#off\" } is disabled"},
        {"#ro", kFill, "{ css: \"#ro\" } is read-only"},
        {"#nop", kClick, "{ css: \"#nop\" } does not receive pointer events (they reach <div id=\"parent\">)"},
        {"#hid", kClick, "no visible element matches { css: \"#hid\" }"},
        {"#nothing", kClick, "no element matches { css: \"#nothing\" }"},
    };
    for (const auto& c : cases) {
        auto r = one_try(target(c.css), c.checks);
        ASSERT_FALSE(r.ok()) << c.css;
        // Comparing the whole error checks the kind as well as the text: these states are
        // failures, not errors.
        EXPECT_EQ(r.error(), StepError::fail(c.want));
    }
    // Hover does not ask for an enabled element.
    EXPECT_TRUE(wait(target("#off"), kHover).ok());
}

TEST_F(Actionability, AMovingElementIsNeverTakenForAStillOne) {
    // Runs one probe without the retry loop. Its result has two levels: the outer one fails when
    // the probe itself could not be done, and the value holds either an Actionable or the
    // ProbeState that stood in the way.
    auto probe = [&](const char* css_text, bool unrendered) {
        return rt.run(probe_actionable(*page, target(css_text), kClick, unrendered));
    };
    // Without frames (after three tries that saw none, the wait stops asking
    // for them) a still button passes.
    auto ready = probe("#ready", true);
    ASSERT_TRUE(ready.ok()) << ready.error().step.message;
    ASSERT_TRUE(std::holds_alternative<Actionable>(ready.value()));
    EXPECT_EQ(std::get<Actionable>(ready.value()).x, 50);
    EXPECT_EQ(std::get<Actionable>(ready.value()).y, 25);
    // A page busy most of the time: its frames come late, and two in a row
    // can carry the same animation time, or nearly. With frames and without,
    // the two boxes still lie apart in time, so the sliding button is moving
    // on every try.
    eval(*page, "setInterval(() => { const end = performance.now() + 30; while (performance.now() < end); }, 5); 1");
    for (bool unrendered : {false, true})
        for (int i = 0; i < 20; ++i) {
            // The animation covers 590 px in a second, about 9 px in 16 ms, so two boxes taken a
            // frame apart differ clearly. Boxes taken at the same animation time would be equal
            // and the button would pass as still, which the repeated tries are there to catch.
            auto slide = probe("#slide", unrendered);
            ASSERT_TRUE(slide.ok()) << slide.error().step.message;
            ASSERT_TRUE(std::holds_alternative<ProbeState>(slide.value())) << "try " << i << ", unrendered " << unrendered;
            EXPECT_EQ(std::get<ProbeState>(slide.value()).kind, K::Moving);
        }
}

TEST_F(Actionability, ANonFieldWhereTextGoesEndsTheWaitAtOnce) {
    auto start = Clock::now();
    // A wrong kind of element cannot become right by waiting, so the result is an error instead of
    // a failure at the deadline. The budget of 20 s against the limit of 10 s below shows that the
    // wait did not run to its end.
    auto r = wait(target("#fake"), kFill, milliseconds(20000));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::error("the element is not editable: { css: \"#fake\" } matched a <div> (role button); "
                                          "select the field itself, e.g. { role: \"textbox\", name: … }"));
    EXPECT_LT(Clock::now() - start, milliseconds(10000));
}

TEST_F(Actionability, AnElementFarDownIsScrolledIntoView) {
    auto r = wait(target("#far"), kClick);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_GT(eval(*page, "scrollY").get<double>(), 2000);
    // The point is relative to the viewport, not the document: in the document the centre of #far
    // lies at 3015, but after scrolling the answer must fall inside the visible part.
    EXPECT_GT(r.value().y, 0);
    EXPECT_LT(r.value().y, 600);
    EXPECT_EQ(r.value().x, 50);
}

TEST_F(Actionability, AHiddenCheckBoxIsReachedThroughItsLabel) {
    // Equal to kClick except for the last flag, which allows the label. The expected point is then
    // the centre of #lab: 10 + 100 / 2 = 60 and 400 + 20 / 2 = 410.
    ActionChecks check_click{true, true, false, true, true};
    auto r = wait(target("#box"), check_click);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r.value().x, 60);
    EXPECT_EQ(r.value().y, 410);
    // Without the label the box itself lies outside the viewport.
    auto alone = one_try(target("#box"), kClick);
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error(), StepError::fail("{ css: \"#box\" } cannot be scrolled into view"));
}

TEST_F(Actionability, ALateElementIsFoundAndARemovedOneIsNot) {
    eval(*page, "setTimeout(() => { const b = document.createElement('button'); b.id = 'late'; b.textContent = 'Late';"
                " b.style.cssText = 'position:absolute;left:500px;top:500px'; document.body.appendChild(b); }, 300); 1");
    auto late = wait(target("#late"), kClick);
    ASSERT_TRUE(late.ok()) << late.error().message;
    // Covered, then removed for good while the wait goes on.
    eval(*page, "setTimeout(() => document.getElementById('under').remove(), 150); 1");
    auto gone = wait(target("#under"), kClick, milliseconds(3000));
    ASSERT_FALSE(gone.ok());
    // The first tries see a covered button, yet the message speaks of no element: the selector is
    // looked up again on later tries, and the last state found is the one reported.
    EXPECT_EQ(gone.error(), StepError::fail("no element matches { css: \"#under\" }"));
}

TEST_F(Actionability, ADerivedElementIsTheOneActedOn) {
    ActionTarget t = target("#list");
    t.description = "option \"Two\" of { css: \"#list\" }";
    // The function runs with the matched element as "this" and the argument as its parameter, and
    // the element it returns replaces the match. Returning null counts as no element.
    t.derive = ElementDerivation{"function (n) { return [...this.querySelectorAll('li')].find(li => li.textContent === n) || null; }",
                                 Json("Two")};
    auto r = wait(t, kClick);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The list starts at y 10 and its items are 20 high, so "Two" spans 30 to 50 and its centre is
    // 40.
    EXPECT_EQ(r.value().y, 40);
    t.derive->argument = "Nine";
    auto none = one_try(t, kClick);
    ASSERT_FALSE(none.ok());
    // The message still says "Two" although the argument is now "Nine": the description is kept
    // separately and does not follow the argument.
    EXPECT_EQ(none.error(), StepError::fail("no element matches option \"Two\" of { css: \"#list\" }"));
}

TEST_F(Actionability, APastDeadlineStillGetsOneTry) {
    // The first lookup makes the runner's world in the page.
    ASSERT_TRUE(wait(target("#ready"), kClick).ok());
    auto ready = one_try(target("#ready"), ActionChecks{false, true, false, true, false});
    EXPECT_TRUE(ready.ok()) << ready.error().message;
    auto covered = one_try(target("#under"), kClick);
    ASSERT_FALSE(covered.ok());
    EXPECT_EQ(covered.error(), StepError::fail("{ css: \"#under\" } is covered by <div id=\"cover\" class=\"sheet\">"));
    // A page busy for a while answers no try in time; the try is dropped.
    conn->send_no_reply(page->session_id, runner::Cdp::runtime_evaluate,
                        Json{{"expression", "{ const end = Date.now() + 4000; while (Date.now() < end); }"}});
    auto start = Clock::now();
    // This uses the real clock and not one_try(), because under a frozen clock the try would not
    // be cut short. The limit of 3 s below is shorter than the page's 4 s loop, so passing it
    // means the wait gave up while the page was still blocked.
    auto busy = rt.run(wait_actionable(Clock::now(), *page, target("#ready"), kClick));
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error(), StepError::fail("{ css: \"#ready\" }: the page did not answer within the action wait"));
    EXPECT_LT(Clock::now() - start, milliseconds(3000));
}

TEST_F(Actionability, AnEndedRunAbortsTheWait) {
    // The run is ended before the wait starts. Although #ready would pass its checks, the result
    // must be the aborted error and not an Actionable.
    page->run_control->fail("cancelled");
    auto r = wait(target("#ready"), kClick);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::aborted());
}

}  // namespace
}  // namespace mendrel::runner
