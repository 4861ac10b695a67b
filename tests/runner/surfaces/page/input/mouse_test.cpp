// The mouse events sent for moves, hovers and clicks.

#include <gtest/gtest.h>

#include "runner/support/recording_page.hpp"
#include "runner/surfaces/page/input/mouse.hpp"
#include "runner/support/browser_support.hpp"

namespace mendrel::runner {
namespace {

using V = std::vector<std::string>;

// Each test runs a mouse call against a recording page and passes its outcome to take, which
// returns what was sent.
class Mouse : public ::testing::Test {
protected:
    // The mouse call is an argument and so has finished before this body reads the record.
    // Clearing the record lets the next call in the same test start from nothing.
    V take(InputOutcome outcome, InputOutcome want = std::nullopt) {
        EXPECT_EQ(outcome, want);
        for (const auto& [method, params] : page.sent) EXPECT_EQ(method, "Input.dispatchMouseEvent");
        auto texts = page.params_texts();
        page.sent.clear();
        return texts;
    }
    test::Runtime rt{1};
    test::RecordingPage page;
};

TEST_F(Mouse, Clicks) {
    // The mask in buttons tells what is held after the event: 1 for left, 2 for right, 4 for
    // middle, and 0 after the release. Coordinates are floating-point, so 20 is written as 20.0.
    V single{R"({"button":"left","buttons":1,"clickCount":1,"type":"mousePressed","x":10.5,"y":20.0})",
             R"({"button":"left","buttons":0,"clickCount":1,"type":"mouseReleased","x":10.5,"y":20.0})"};
    // A click count of 0 is treated as 1 and still sends one press and one release.
    EXPECT_EQ(take(rt.run(mouse_click(page, {10.5, 20}, MouseButton::left, 0))), single);
    EXPECT_EQ(take(rt.run(mouse_click(page, {10.5, 20}, MouseButton::left, 1))), single);
    // A count of 2 sends two pairs, with clickCount rising from 1 to 2.
    EXPECT_EQ(take(rt.run(mouse_click(page, {1, 2}, MouseButton::middle, 2))),
              (V{R"({"button":"middle","buttons":4,"clickCount":1,"type":"mousePressed","x":1.0,"y":2.0})",
                 R"({"button":"middle","buttons":0,"clickCount":1,"type":"mouseReleased","x":1.0,"y":2.0})",
                 R"({"button":"middle","buttons":4,"clickCount":2,"type":"mousePressed","x":1.0,"y":2.0})",
                 R"({"button":"middle","buttons":0,"clickCount":2,"type":"mouseReleased","x":1.0,"y":2.0})"}));
    EXPECT_EQ(take(rt.run(mouse_click(page, {3, 4}, MouseButton::right, 1))),
              (V{R"({"button":"right","buttons":2,"clickCount":1,"type":"mousePressed","x":3.0,"y":4.0})",
                 R"({"button":"right","buttons":0,"clickCount":1,"type":"mouseReleased","x":3.0,"y":4.0})"}));
}

TEST_F(Mouse, MovesAndHovers) {
    // With no button held the event names the button none and leaves out the mask, even though the
    // caller passed right.
    EXPECT_EQ(take(rt.run(mouse_event(page, "mouseMoved", {5, 6}, MouseButton::right, 0))),
              (V{R"({"button":"none","type":"mouseMoved","x":5.0,"y":6.0})"}));
    EXPECT_EQ(take(rt.run(mouse_move(page, "mouseMoved", {5, 6}, 1))),
              (V{R"({"button":"left","buttons":1,"type":"mouseMoved","x":5.0,"y":6.0})"}));
    // The press and release of a drag.
    EXPECT_EQ(take(rt.run(mouse_move(page, "mousePressed", {0.25, 0}, 1))),
              (V{R"({"button":"left","buttons":1,"clickCount":1,"type":"mousePressed","x":0.25,"y":0.0})"}));
    // The caller passes 1 as for the press, but the release reports 0, since the button is up
    // afterwards. The button name stays left.
    EXPECT_EQ(take(rt.run(mouse_move(page, "mouseReleased", {0.25, 0}, 1))),
              (V{R"({"button":"left","buttons":0,"clickCount":1,"type":"mouseReleased","x":0.25,"y":0.0})"}));
}

TEST_F(Mouse, AFailedPressSendsNoRelease) {
    // The first press fails, so neither its release nor the second click follows.
    page.fail_at = 1;
    InputOutcome failed = InputFailure{"browser: Input.dispatchMouseEvent: Target closed"};
    EXPECT_EQ(take(rt.run(mouse_click(page, {1, 1}, MouseButton::left, 2)), failed).size(), 1u);
    // The third command is the press of the second click: the first click is complete by then, and
    // the release that would be fourth is not sent.
    page.fail_at = 3;
    EXPECT_EQ(take(rt.run(mouse_click(page, {1, 1}, MouseButton::left, 2)), failed).size(), 3u);
}

}  // namespace
}  // namespace mendrel::runner
