// Selecting options of a real page: native lists, ARIA list boxes and
// comboboxes, with the refusals made before anything changes.

#include <gtest/gtest.h>

#include "runner/support/form_page.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using Texts = std::vector<std::string>;

// The page's scripts make the outcomes observable. Clicks on options, and on the combobox as
// "open", are recorded in clicks. #stubborn puts its first option back on every change. In #box a
// click toggles one option, while in the other list boxes it makes that option the sole chosen
// one; the popup also closes and hands its text to the combobox. Beta's label holds a line break
// and extra spaces, so finding it as "Beta Two" needs its white space collapsed.
const char* const kLists = R"(<html><body>
<select id="one"><option value="a">Alpha</option><option value="b">  Beta
  Two </option><optgroup label="old" disabled><option>Gamma</option></optgroup><option disabled>Delta</option></select>
<label for="many">Many</label>
<select id="many" multiple><option selected>Red</option><option>Green</option><option selected>Blue</option></select>
<select id="stubborn"><option>First</option><option>Second</option></select>
<div id="box" role="listbox" aria-multiselectable="true">
  <div role="option" aria-selected="true">A</div><div role="option" aria-selected="true">B</div>
  <div role="option" aria-selected="false">C</div><div role="option" aria-label="D option">d</div>
</div>
<div id="single" role="listbox">
  <div role="option" aria-selected="true">Yes</div><div role="option" aria-selected="false">No</div>
</div>
<div id="plain" role="listbox"><div role="option">Uno</div><div role="option">Dos</div></div>
<div id="combo" role="combobox" aria-expanded="false" aria-controls="popup" style="width:200px">Pick one</div>
<div id="popup" role="listbox" hidden>
  <div role="option" aria-selected="false">Cat</div><div role="option" aria-selected="false">Dog</div>
</div>
<div id="other" role="button">Other</div>
<script>
window.clicks = [];
document.getElementById('stubborn').addEventListener('change', e => { e.target.selectedIndex = 0; });
for (const box of document.querySelectorAll('[role=listbox]'))
  box.addEventListener('click', e => {
    const o = e.target.closest('[role=option]');
    if (!o) return;
    clicks.push(o.textContent);
    if (box.id === 'box') { o.setAttribute('aria-selected', o.getAttribute('aria-selected') === 'true' ? 'false' : 'true'); return; }
    for (const other of box.querySelectorAll('[role=option]')) other.setAttribute('aria-selected', String(other === o));
    if (box.id === 'popup') { box.hidden = true; combo.setAttribute('aria-expanded', 'false'); combo.textContent = o.textContent; }
  });
const combo = document.getElementById('combo');
combo.addEventListener('click', () => {
  clicks.push('open');
  document.getElementById('popup').hidden = false;
  combo.setAttribute('aria-expanded', 'true');
});
</script></body></html>)";

class FormSelect : public test::FormPage {
protected:
    // The page is loaded afresh for each test, so neither selections nor recorded clicks carry
    // over from one to the next.
    void SetUp() override {
        FormPage::SetUp();
        show(kLists);
    }
    // The texts come back in document order, whatever order they were asked for in.
    Json selected(const std::string& id) {
        return js("Array.from(document.getElementById('" + id + "').selectedOptions).map(o => o.text.trim())");
    }
    // Tests of an option missing from an ARIA list box pass 300 ms in place of the default, which
    // bounds how long the refusal may take.
    StepResult<bool> choose(const std::string& selector, Texts wanted, bool secret = false,
                            std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) {
        return act(selector, act::Select{std::move(wanted), secret}, wait);
    }
};

TEST_F(FormSelect, NativeOptionsAreFoundByLabelValueOrCase) {
    ASSERT_TRUE(choose("#one", {"Beta Two"}).ok());
    EXPECT_EQ(selected("one"), Json::array({"Beta Two"}));
    // "a" is no label in this list; it matches the value attribute of Alpha.
    ASSERT_TRUE(choose("#one", {"a"}).ok());
    EXPECT_EQ(selected("one"), Json::array({"Alpha"}));
    // This match ignores both the case and the trailing space.
    ASSERT_TRUE(choose("#one", {"beta two "}).ok());
    EXPECT_EQ(selected("one"), Json::array({"Beta Two"}));
    // A multiple list takes several (the same text counts once), or none; a
    // label leads to its list.
    ASSERT_TRUE(choose("#many", {"Green", "Red", "green"}).ok());
    // The wanted texts replace the selection and do not add to it: Blue was selected in the markup
    // and is now gone. "Green" and "green" name one option, so two remain.
    EXPECT_EQ(selected("many"), Json::array({"Red", "Green"}));
    // The empty list clears a multiple select; a single one refuses it, as the next test shows.
    ASSERT_TRUE(choose("label", {}).ok());
    EXPECT_EQ(selected("many"), Json::array());
    // Five selections made five waits, one for each. A native list is set without a pointer, so it
    // has to be enabled but need not be still, uncovered or editable.
    ASSERT_EQ(waits.calls.size(), 5u);
    EXPECT_TRUE(waits.calls[0].checks.enabled);
    EXPECT_FALSE(waits.calls[0].checks.hit || waits.calls[0].checks.editable || waits.calls[0].checks.stable);
}

TEST_F(FormSelect, NativeRefusalsLeaveTheSelectionAlone) {
    struct Case {
        const char* selector;
        Texts wanted;
        StepError error;
    };
    // The rows also fix which refusal wins. Two options that both exist are refused because #one
    // takes a single one, but with "Omega" among them the missing option is reported first. Gamma
    // is disabled through its group and Delta by its own attribute, and both still appear among
    // the options listed. For #stubborn the selection is read back after the change event, which
    // is how the page's reset is noticed. A request that does not suit the control is an error; an
    // option that is missing, disabled or not kept is a fail.
    const Case cases[] = {
        {"#one", {"Alpha", "Beta Two"}, StepError::error(R"({ css: "#one" } is not a multiple select: select one option)")},
        {"#one", {}, StepError::error(R"({ css: "#one" } is not a multiple select: select one option)")},
        {"#one", {"Gamma"}, StepError::fail(R"(option "Gamma" of { css: "#one" } is disabled)")},
        {"#one", {"Delta"}, StepError::fail(R"(option "Delta" of { css: "#one" } is disabled)")},
        {"#one", {"Alpha", "Omega"},
         StepError::fail(R"({ css: "#one" } has no option "Omega" (options: "Alpha", "Beta Two", "Gamma", "Delta"))")},
        {"#stubborn", {"Second"}, StepError::fail(R"({ css: "#stubborn" } did not keep the selection: it has "First")")},
        {"#other", {"x"},
         StepError::error(R"({ css: "#other" } matched a <div> (role button), not a select, listbox or combobox; click a custom control's parts instead)")},
        {"body", {"x"},
         StepError::error(R"({ css: "body" } matched a <body> (role none), not a select, listbox or combobox; click a custom control's parts instead)")},
    };
    for (const auto& c : cases) {
        auto r = choose(c.selector, c.wanted);
        ASSERT_FALSE(r.ok()) << c.selector;
        EXPECT_EQ(r.error(), c.error);
    }
    // Alpha is what #one had at load, so none of the refused requests moved it.
    EXPECT_EQ(selected("one"), Json::array({"Alpha"}));
}

// Only the wanted text is replaced by <secret>; the page's own option labels are still listed.
// Delta shows that the text stays hidden even when it does match an option.
TEST_F(FormSelect, SecretWantedTextsAreNeverShown) {
    auto missing = choose("#one", {"hunter2"}, true);
    EXPECT_EQ(missing.error(),
              StepError::fail(R"({ css: "#one" } has no option <secret> (options: "Alpha", "Beta Two", "Gamma", "Delta"))"));
    auto disabled = choose("#one", {"Delta"}, true);
    EXPECT_EQ(disabled.error(), StepError::fail(R"(option <secret> of { css: "#one" } is disabled)"));
    auto listbox = choose("#single", {"hunter2"}, true, std::chrono::milliseconds(300));
    ASSERT_FALSE(listbox.ok());
    EXPECT_EQ(listbox.error(), StepError::fail(R"({ css: "#single" } has no option <secret> (options: "Yes", "No"))"));
}

TEST_F(FormSelect, AListBoxGetsOnlyTheClicksThatChangeIt) {
    // A and B chosen; B and C wanted: C is clicked, then A; B is left.
    ASSERT_TRUE(choose("#box", {"B", "C"}).ok());
    // splice(0) returns the recorded clicks and empties the array, so each later check sees only
    // the clicks made since. The order shows that missing options are added before unwanted ones
    // are removed.
    EXPECT_EQ(js("clicks.splice(0)"), Json::array({"C", "A"}));
    EXPECT_EQ(js("Array.from(document.querySelectorAll('#box [aria-selected=true]')).map(o => o.textContent)"),
              Json::array({"B", "C"}));
    // Each option click asked for a pointer check on that option.
    ASSERT_GE(waits.calls.size(), 3u);
    // Call 0 is the wait for the list box itself, so the first option clicked, C, has call 1 and A
    // comes after it.
    EXPECT_TRUE(waits.calls[1].pointer);
    EXPECT_EQ(waits.calls[1].description, R"(option "C" of { css: "#box" })");
    EXPECT_TRUE(waits.calls[1].checks.stable && waits.calls[1].checks.enabled && waits.calls[1].checks.hit);
    EXPECT_FALSE(waits.calls[1].checks.label);
    // An option already chosen in a single list box is not clicked again.
    ASSERT_TRUE(choose("#single", {"Yes"}).ok());
    EXPECT_EQ(js("clicks.splice(0)"), Json::array());
    // "no" matches No without regard to case. One click is enough, as the page itself takes the
    // mark off Yes.
    ASSERT_TRUE(choose("#single", {"no"}).ok());
    EXPECT_EQ(js("clicks.splice(0)"), Json::array({"No"}));
    // Options without aria-selected cannot be verified: the click is enough.
    ASSERT_TRUE(choose("#plain", {"Dos"}).ok());
    EXPECT_EQ(js("clicks.splice(0)"), Json::array({"Dos"}));
}

TEST_F(FormSelect, ListBoxRefusalsComeBeforeAnyClick) {
    auto two = choose("#single", {"Yes", "No"});
    EXPECT_EQ(two.error(), StepError::error(R"({ css: "#single" } is not a multiple listbox: select one option)"));
    auto combo = choose("#combo", {"Cat", "Dog"});
    EXPECT_EQ(combo.error(), StepError::error(R"({ css: "#combo" } is a combobox: select one option)"));
    auto missing = choose("#box", {"Z"}, false, std::chrono::milliseconds(300));
    // The fourth option is listed by its aria-label, "D option", and not by its text, "d".
    EXPECT_EQ(missing.error(), StepError::fail(R"({ css: "#box" } has no option "Z" (options: "A", "B", "C", "D option"))"));
    // This covers all three refusals. As "open" is missing too, the combobox was refused without
    // being opened.
    EXPECT_EQ(js("clicks.splice(0)"), Json::array());
}

TEST_F(FormSelect, AComboboxIsOpenedAndItsOptionClicked) {
    ASSERT_TRUE(choose("#combo", {"Dog"}).ok());
    // The popup is hidden until the combobox is clicked, so "open" has to come before the option.
    EXPECT_EQ(js("clicks.splice(0)"), Json::array({"open", "Dog"}));
    EXPECT_EQ(js("combo.textContent"), "Dog");
    // The chosen option of a combobox is clicked again.
    ASSERT_TRUE(choose("#combo", {"dog"}).ok());
    // The popup closed after the first choice and has to be opened again. Dog is already marked as
    // selected in it, yet it is clicked, unlike the chosen option of #single.
    EXPECT_EQ(js("clicks.splice(0)"), Json::array({"open", "Dog"}));
}

}  // namespace
}  // namespace mendrel::runner
