// The pointer check against the real browser: the mouse moves to the
// element's point and the page tells where the event arrived.

#include <gtest/gtest.h>

#include "runner/support/served_page.hpp"
#include "runner/surfaces/page/input/mouse.hpp"
#include "runner/surfaces/page/input/page_input.hpp"
#include "runner/surfaces/page/input/pointer.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using std::chrono::milliseconds;

// The elements are placed in fixed pixels so that their centres can be worked out. The link
// switches its left edge between 10 and 300 whenever the mouse enters it. The cover spans y from
// 190 to 240 and lies over the whole button under it. The check box is far outside the window,
// while its label stays visible.
const char* const kPointerPage = R"(<html><body style="margin:0">
<button id="ready" style="position:absolute;left:10px;top:10px;width:80px;height:30px;box-sizing:border-box"
  onclick="window.clicks=(window.clicks||0)+1">Ready</button>
<a id="jump" href="#" style="position:absolute;left:10px;top:100px;width:80px;height:20px;display:block"
  onmouseenter="this.style.left = this.style.left === '10px' ? '300px' : '10px'">Jump</a>
<button id="under" style="position:absolute;left:10px;top:200px;width:80px;height:30px;box-sizing:border-box">Under</button>
<div id="cover" style="position:absolute;left:0;top:190px;width:200px;height:50px"></div>
<label id="lab" style="position:absolute;left:10px;top:300px;width:100px;height:20px"><input type="checkbox" id="box"
  style="position:absolute;left:-9999px">Agree</label>
</body></html>)";

// The page's own capturing listener on the window stops each mousemove there, so listeners added
// later or further down don't get it.
const char* const kSwallowPage = R"(<html><body style="margin:0">
<script>addEventListener('mousemove', e => e.stopImmediatePropagation(), true);</script>
<button id="ready" style="position:absolute;left:10px;top:10px;width:80px;height:30px;box-sizing:border-box">Ready</button>
</body></html>)";

// Loads small pages into a real browser and runs check_pointer_target on them, either with ample
// time or with a single try.
class PointerCheck : public test::ServedPage {
protected:
    PointerCheck() : ServedPage(test::PageDomains::page_runtime_dom) {}
    // The second field is the description that failure messages start with, so the expected texts
    // below repeat the form { css: "#ready" }.
    ActionTarget target(const std::string& css_text) {
        return ActionTarget{css(css_text), "{ css: \"" + css_text + "\" }", std::nullopt};
    }
    StepResult<Actionable> check(const ActionTarget& t, ActionChecks checks) {
        return rt.run(check_pointer_target(Clock::now() + milliseconds(15000), *page, t, checks));
    }
    // One wait and one pointer try at a deadline that has come: the clock
    // stands still, so neither is cut short and the try's answer decides.
    StepResult<Actionable> one_try(const ActionTarget& t, ActionChecks checks) {
        // The clock must be frozen before Clock::now() is read on the next line, so that the
        // deadline is equal to the standing time and not already past.
        test::FrozenClock frozen;
        return rt.run(check_pointer_target(Clock::now(), *page, t, checks));
    }
    // The flags go by position. The label test uses the same set with the last one switched on.
    static constexpr ActionChecks kClick{true, true, false, true, false};
};

// On success the check returns the point to click, and the same point then serves for a real
// click.
TEST_F(PointerCheck, AReadyButtonTakesThePointerAndTheClick) {
    load("/pointer", kPointerPage);
    auto r = check(target("#ready"), kClick);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The centre of the button: 10 + 80 / 2 = 50 across and 10 + 30 / 2 = 25 down. The border-box
    // sizing keeps the border within the 80 by 30 pixels.
    EXPECT_EQ(r.value().x, 50);
    EXPECT_EQ(r.value().y, 25);
    // The probe left no listener behind.
    auto main = rt.run(resolve_frame(*page, false));
    auto left = rt.run(frame_evaluate(*page, main->frames.front(), "window.__mdrPointed === null", true));
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(left.value()["result"]["value"], true);
    runner::PageInput input(page);
    EXPECT_EQ(rt.run(mouse_click(input, {r.value().x, r.value().y}, MouseButton::left, 1)), std::nullopt);
    EXPECT_EQ(eval(*page, "window.clicks"), 1);
}

TEST_F(PointerCheck, AnElementThatJumpsWhenHoveredIsStillMoving) {
    load("/pointer", kPointerPage);
    // The mouse reaches the link, which jumps away from it.
    auto r = one_try(target("#jump"), kClick);
    ASSERT_FALSE(r.ok());
    // The link was a fair target until the mouse entered it, so the failure speaks of movement and
    // not of a cover.
    EXPECT_EQ(r.error(), StepError::fail("{ css: \"#jump\" } is still moving"));
}

TEST_F(PointerCheck, TheWaitsOwnFailureComesThroughUnchanged) {
    load("/pointer", kPointerPage);
    auto r = one_try(target("#under"), kClick);
    ASSERT_FALSE(r.ok());
    // The wait before the pointer try already finds the cover, and its message, which names the
    // covering element, is passed on as it is.
    EXPECT_EQ(r.error(), StepError::fail("{ css: \"#under\" } is covered by <div id=\"cover\">"));
}

TEST_F(PointerCheck, ALabelTakesThePointerForItsHiddenCheckBox) {
    load("/pointer", kPointerPage);
    auto r = check(target("#box"), ActionChecks{true, true, false, true, true});
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The point lies on the label, not on the box: 300 + 20 / 2 = 310.
    EXPECT_EQ(r.value().y, 310);
    runner::PageInput input(page);
    EXPECT_EQ(rt.run(mouse_click(input, {r.value().x, r.value().y}, MouseButton::left, 1)), std::nullopt);
    // A click on a label toggles the check box inside it, so the box changes although the mouse
    // never touches it.
    EXPECT_EQ(eval(*page, "document.getElementById('box').checked"), true);
}

TEST_F(PointerCheck, APageThatSwallowsTheMoveGetsNoPointerEvents) {
    load("/swallow", kSwallowPage);
    // Nothing covers or moves this button, so the wait passes and the failure comes from the
    // pointer try, whose mouse event is never seen by the probe.
    auto r = one_try(target("#ready"), kClick);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              StepError::fail("{ css: \"#ready\" } does not receive pointer events (the browser sends them elsewhere)"));
}

}  // namespace
}  // namespace mendrel::runner
