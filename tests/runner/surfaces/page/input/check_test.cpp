// Checking and unchecking on a real page: native boxes and radios, ARIA
// states and toggle buttons, with one click only when the state differs.

#include <gtest/gtest.h>

#include "runner/support/form_page.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// The click listener on the document runs in the capture phase, so it logs a click before the
// element's own handler sees it, including one that is then cancelled. The handlers for ARIA
// states turn anything but "true" into "true", so a click on "mixed" gives "true". #stuck cancels
// its click, and the browser then restores the old state.
const char* const kChecks = R"(<html><body>
<input id="box" type="checkbox">
<input id="on" type="checkbox" checked>
<input id="mixed" type="checkbox">
<input id="r1" type="radio" name="r" checked><input id="r2" type="radio" name="r">
<input id="sw" type="checkbox" role="switch">
<div id="aria" role="checkbox" aria-checked="mixed" tabindex="0">aria</div>
<div id="ariaradio" role="radio" aria-checked="true">radio</div>
<div id="menu" role="menuitemradio" aria-checked="true">menu</div>
<button id="toggle" aria-pressed="false">toggle</button>
<input id="stuck" type="checkbox">
<label id="styled"><input id="hidden" type="checkbox" style="position:absolute;opacity:0.01">
  <span style="position:relative;display:inline-block;width:40px;height:20px;background:#ccc">x</span> Styled</label>
<input id="text">
<script>
window.clicks = [];
document.addEventListener('click', e => clicks.push(e.target.id || e.target.tagName), true);
document.getElementById('mixed').indeterminate = true;
for (const id of ['aria', 'ariaradio', 'menu'])
  document.getElementById(id).addEventListener('click', e => {
    const el = e.currentTarget; el.setAttribute('aria-checked', String(el.getAttribute('aria-checked') !== 'true')); });
document.getElementById('toggle').addEventListener('click', e => {
  const el = e.currentTarget; el.setAttribute('aria-pressed', String(el.getAttribute('aria-pressed') !== 'true')); });
document.getElementById('stuck').addEventListener('click', e => e.preventDefault());
</script></body></html>)";

class FormCheck : public test::FormPage {
protected:
    void SetUp() override {
        FormPage::SetUp();
        show(kChecks);
    }
    // Reads the live property. The checked attribute gives just the initial state and would not
    // change with a click.
    Json checked(const std::string& id) { return js("document.getElementById('" + id + "').checked"); }
    // Returns the log and empties it in one step, so a later call sees only the clicks made since.
    Json clicks() { return js("clicks.splice(0)"); }
};

// An action whose state already fits needs one wait and no click, and one that changes the state
// needs two waits, the first to read the state and the second to click. Two of each make 2 * 1 + 2
// * 2 = 6 recorded waits.
TEST_F(FormCheck, OnlyAStateThatDiffersIsClicked) {
    ASSERT_TRUE(act("#on", act::Check{true}).ok());
    ASSERT_TRUE(act("#box", act::Check{false}).ok());
    EXPECT_EQ(clicks(), Json::array());
    ASSERT_TRUE(act("#box", act::Check{true}).ok());
    EXPECT_EQ(checked("box"), true);
    ASSERT_TRUE(act("#on", act::Check{false}).ok());
    EXPECT_EQ(checked("on"), false);
    EXPECT_EQ(clicks(), Json::array({"box", "on"}));
    // The first wait asks for enabled only; the click's for the pointer, labels included.
    ASSERT_EQ(waits.calls.size(), 6u);
    // Entries 0 and 1 belong to the two actions that changed nothing, so 2 and 3 are the pair for
    // checking #box.
    EXPECT_FALSE(waits.calls[2].pointer);
    EXPECT_TRUE(waits.calls[2].checks.enabled);
    EXPECT_FALSE(waits.calls[2].checks.hit || waits.calls[2].checks.stable || waits.calls[2].checks.label);
    EXPECT_TRUE(waits.calls[3].pointer);
    EXPECT_TRUE(waits.calls[3].checks.stable && waits.calls[3].checks.enabled && waits.calls[3].checks.hit &&
                waits.calls[3].checks.label);
}

TEST_F(FormCheck, MixedRolesSwitchesAndToggleButtons) {
    struct Case {
        const char* id;
        bool wanted;
        const char* attribute;  // empty: the checked property
        Json shown;
    };
    // "menuitemradio" may be unchecked by a click, while the role "radio" is refused in the next
    // test. The indeterminate box and aria-checked="mixed" both count as differing from checked,
    // so one click is made.
    const Case cases[] = {
        {"mixed", true, "", true},
        {"aria", true, "aria-checked", "true"},
        {"sw", true, "", true},
        {"menu", false, "aria-checked", "false"},
        {"toggle", true, "aria-pressed", "true"},
        {"r2", true, "", true},
    };
    for (const auto& c : cases) {
        auto r = act(std::string("#") + c.id, act::Check{c.wanted});
        ASSERT_TRUE(r.ok()) << c.id << ": " << r.error().message;
        // An empty attribute name selects the property, which gives a boolean. Otherwise the
        // attribute is read, which gives a string, so the expected value is true in one case and
        // "true" in the other.
        std::string read = std::string(c.attribute).empty()
                               ? "document.getElementById('" + std::string(c.id) + "').checked"
                               : "document.getElementById('" + std::string(c.id) + "').getAttribute('" + c.attribute + "')";
        EXPECT_EQ(js(read), c.shown) << c.id;
    }
    // One entry for each case, in order, shows that no element was clicked twice; a second click
    // would have toggled the state back.
    EXPECT_EQ(clicks(), Json::array({"mixed", "aria", "sw", "menu", "toggle", "r2"}));
    // Both radios share the name "r", so checking #r2 made the browser uncheck #r1.
    EXPECT_EQ(checked("r1"), false);
}

TEST_F(FormCheck, RefusalsComeBeforeAnyClick) {
    struct Case {
        const char* selector;
        bool wanted;
        StepError error;
    };
    const Case cases[] = {
        {"#r2", false, StepError::error(R"({ css: "#r2" } is a radio button: it is unchecked by checking another one)")},
        {"#ariaradio", false,
         StepError::error(R"({ css: "#ariaradio" } is a radio button: it is unchecked by checking another one)")},
        {"#text", true, StepError::error(R"({ css: "#text" } matched a <input> (role none), not a checkbox, radio or switch)")},
        {"body", true, StepError::error(R"({ css: "body" } matched a <body> (role none), not a checkbox, radio or switch)")},
    };
    // #r2 has to be checked first, so that unchecking it asks for a real change. Setting the
    // property from script fires no click event, so the log stays empty for the check at the end.
    js("document.getElementById('r2').checked = true");
    for (const auto& c : cases) {
        auto r = act(c.selector, act::Check{c.wanted});
        ASSERT_FALSE(r.ok()) << c.selector;
        // These are errors, not failures: the element is of the wrong kind or the request cannot
        // be met by a click, whatever the page does later.
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(clicks(), Json::array());
}

TEST_F(FormCheck, AStateThePageRefusesFailsAfterASecond) {
    auto start = std::chrono::steady_clock::now();
    auto r = act("#stuck", act::Check{true});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::fail(R"({ css: "#stuck" } is still unchecked after a click)"));
    // The refused state is not reported at once: the action takes at least a second before it
    // fails. The single logged click below shows that it does not click again in that time.
    EXPECT_GE(took, std::chrono::seconds(1));
    EXPECT_EQ(clicks(), Json::array({"stuck"}));
}

TEST_F(FormCheck, AStyledBoxIsReachedThroughItsLabel) {
    // With pointer events off, a hit at the box goes to the label around it. The browser passes a
    // click on the label on to the box, so the state changes although the box itself is never hit.
    js("document.getElementById('hidden').style.pointerEvents = 'none'; 1");
    ASSERT_TRUE(act("#hidden", act::Check{true}).ok());
    EXPECT_EQ(checked("hidden"), true);
}

}  // namespace
}  // namespace mendrel::runner
