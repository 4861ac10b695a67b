// Clicks, hovers, scrolls and drags on a real page.

#include <gtest/gtest.h>

#include "runner/support/form_page.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Each log entry reads type, id, click count, button, so "click btn 2 0" is the second click of a
// series with the left button. #dst cancels dragover because a browser allows a drop only where
// that event is cancelled. A move is logged only while the left button alone is held, which keeps
// plain pointer travel out of the count.
const char* const kActions = R"(<html><body style="margin:0">
<button id="btn" style="position:absolute;left:20px;top:20px;width:80px;height:30px">go</button>
<button id="off" disabled style="position:absolute;left:120px;top:20px;width:80px;height:30px">off</button>
<div id="list" style="position:absolute;left:20px;top:80px;width:200px;height:100px;overflow:auto">
  <div style="height:2000px">long</div></div>
<div id="flat" style="position:absolute;left:240px;top:80px;width:100px;height:40px">flat</div>
<div id="src" draggable="true" style="position:absolute;left:20px;top:220px;width:60px;height:40px;background:#88f">drag me</div>
<div id="dst" style="position:absolute;left:300px;top:220px;width:100px;height:60px;background:#8f8">drop here</div>
<div id="knob" style="position:absolute;left:20px;top:320px;width:30px;height:30px;background:#f88"></div>
<div id="rail" style="position:absolute;left:300px;top:320px;width:30px;height:30px;background:#ccc"></div>
<script>
window.seen = [];
const log = (e) => seen.push([e.type, e.target.id, e.detail, e.button].join(' '));
for (const t of ['click', 'mouseover']) document.addEventListener(t, log, true);
const src = document.getElementById('src'), dst = document.getElementById('dst');
src.addEventListener('dragstart', e => { e.dataTransfer.setData('text/plain', 'carried'); seen.push('dragstart'); });
dst.addEventListener('dragenter', e => { e.preventDefault(); seen.push('dragenter'); });
dst.addEventListener('dragover', e => { e.preventDefault(); });
dst.addEventListener('drop', e => { e.preventDefault(); seen.push('drop ' + e.dataTransfer.getData('text/plain')); });
const knob = document.getElementById('knob');
knob.addEventListener('mousedown', e => seen.push('down'));
document.addEventListener('mousemove', e => { if (e.buttons === 1 && !window.dragging) seen.push('move'); });
document.addEventListener('mouseup', e => seen.push('up ' + e.target.id));
</script></body></html>)";

// Each test starts with an empty log, because SetUp discards what was recorded while the page was
// being shown.
class FormActions : public test::FormPage {
protected:
    void SetUp() override {
        FormPage::SetUp();
        show(kActions);
        js("seen.splice(0)");
    }
    Json seen() { return js("seen.splice(0)"); }
    // Takes the whole log and returns the matching part, so entries with other prefixes are lost
    // as well. Reading two kinds of event from one action needs a single seen() call, as the drag
    // tests do.
    Json seen_of(const std::string& prefix) {
        return js("seen.splice(0).filter(s => s.startsWith('" + prefix + "'))");
    }
};

TEST_F(FormActions, ClicksRepeatWithRisingCounts) {
    // The count in the event's detail rises 1, 2, 3, as in a real triple click. Three separate
    // single clicks would each report 1. One readiness wait covers the whole series.
    ASSERT_TRUE(act("#btn", act::Click{3, MouseButton::left}).ok());
    EXPECT_EQ(seen_of("click"), Json::array({"click btn 1 0", "click btn 2 0", "click btn 3 0"}));
    ASSERT_EQ(waits.calls.size(), 1u);
    EXPECT_TRUE(waits.calls[0].pointer);
    EXPECT_TRUE(waits.calls[0].checks.stable && waits.calls[0].checks.enabled && waits.calls[0].checks.hit);
    // A disabled button is waited for until the deadline.
    auto off = act("#off", act::Click{}, std::chrono::milliseconds(200));
    EXPECT_EQ(off.error(), StepError::fail(R"({ css: "#off" } is disabled)"));
}

TEST_F(FormActions, HoveringNeedsNoEnabledElement) {
    ASSERT_TRUE(act("#off", act::Hover{}).ok());
    EXPECT_FALSE(waits.calls[0].checks.enabled);
    // The hover is read from the :hover selector, since that also matches a disabled button. The
    // comparison with true turns the JSON value into the bool that the macro takes.
    EXPECT_TRUE(js("document.querySelector('#off:hover') !== null") == true);
}

TEST_F(FormActions, ScrollingWaitsForThePositionsToSettle) {
    ASSERT_TRUE(act("#list", act::Scroll{0, 400}).ok());
    // The list is 100 high with 2000 of content, so it can scroll by 1900 and a step of 400 is not
    // cut off at the end.
    EXPECT_EQ(js("document.getElementById('list').scrollTop"), 400);
    // Nothing to scroll: the wheel is sent and the action succeeds after a
    // short quiet spell.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(act("#flat", act::Scroll{0, 100}).ok());
    // With no position changing, the action cannot tell at once that nothing will scroll, so it
    // takes at least 300 ms before it succeeds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(js("document.scrollingElement.scrollTop"), 0);
}

TEST_F(FormActions, ANativeDragGetsItsDropWithTheInterceptedData) {
    ASSERT_TRUE(act("#src", act::Drag{Selector{sel::Css{"#dst"}}, R"({ css: "#dst" })"}).ok());
    // Read once into a local, because reading empties the log. The loop then keeps the drag events
    // and leaves out mouse events such as mouseover.
    Json got = seen();
    std::vector<std::string> drag;
    for (const auto& s : got)
        if (s == "dragstart" || s == "dragenter" || s.get<std::string>().rfind("drop", 0) == 0) drag.push_back(s);
    // The word "carried" is set by the dragstart handler and read by the drop handler, so its
    // presence shows that the data made the whole way and that the drop was not made with an empty
    // transfer.
    EXPECT_EQ(drag, (std::vector<std::string>{"dragstart", "dragenter", "drop carried"}));
    // The waits: the source through the pointer, the target without.
    ASSERT_EQ(waits.calls.size(), 2u);
    EXPECT_TRUE(waits.calls[0].pointer);
    EXPECT_FALSE(waits.calls[1].pointer);
    EXPECT_EQ(waits.calls[1].description, R"({ css: "#dst" })");
    EXPECT_TRUE(waits.calls[1].checks.stable && waits.calls[1].checks.enabled && waits.calls[1].checks.hit);
    // Nothing is left installed on the page.
    EXPECT_FALSE(page->state->has_drag_sink());
}

// #knob is not draggable, so the browser starts no native drag and the page gets ordinary mouse
// events.
TEST_F(FormActions, APlainDragIsAPressTenMovesAndARelease) {
    ASSERT_TRUE(act("#knob", act::Drag{Selector{sel::Css{"#rail"}}, R"({ css: "#rail" })"}).ok());
    Json got = seen();
    std::vector<std::string> events;
    size_t moves = 0;
    for (const auto& s : got) {
        // Moves are counted apart from the other events, since their number may vary by one.
        // Entries starting with "drag" are kept, so a native drag started by mistake would break
        // the comparison below.
        if (s == "move") ++moves;
        else if (s == "down" || s.get<std::string>().rfind("up", 0) == 0 || s.get<std::string>().rfind("drag", 0) == 0)
            events.push_back(s);
    }
    // The release must reach #rail: "up knob" would mean that the button was let go before the
    // pointer arrived.
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up rail"}));
    // Ten moves on the way, and one more at the target.
    EXPECT_GE(moves, 10u);
    EXPECT_LE(moves, 11u);
}

TEST_F(FormActions, ADropTargetThatNeverShowsFailsBeforeAnyInput) {
    // The source is ready, so the failure comes from the target, and the message uses the
    // description given with the drag. The short budget of 200 ms keeps the wait for the absent
    // element brief.
    auto r = act("#src", act::Drag{Selector{sel::Css{"#gone"}}, R"({ css: "#gone" })"}, std::chrono::milliseconds(200));
    EXPECT_EQ(r.error(), StepError::fail(R"(no element matches { css: "#gone" })"));
    EXPECT_EQ(seen_of("down"), Json::array());
}

}  // namespace
}  // namespace mendrel::runner
