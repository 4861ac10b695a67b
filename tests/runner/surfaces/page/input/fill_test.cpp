// Filling and clearing fields of a real page: typed and set values, the
// page's own reformatting, and the messages when a field does not keep a
// value.

#include <gtest/gtest.h>

#include "runner/support/form_page.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// The input handlers stand for pages that rewrite what is entered. They assign the value from
// script, which fires no further input event, so they do not call themselves again. The listeners
// in the capture phase on the document record input and change events in the order they occur.
const char* const kFields = R"(<html><body>
<input id="text" value="old text">
<input id="date" type="date">
<input id="time" type="time" step="1">
<input id="color" type="color">
<input id="range" type="range" min="0" max="100">
<input id="phone">
<input id="plus">
<input id="refuse">
<input id="pass" type="password">
<input id="nodate" type="date">
<input id="ro" readonly value="fixed">
<textarea id="area">a
b</textarea>
<div id="rich" contenteditable="true">old</div>
<div id="plain">plain</div>
<select id="pick"><option>Alpha</option><option>Beta</option></select>
<script>
window.seen = [];
for (const t of ['input', 'change'])
  document.addEventListener(t, e => seen.push(t + ' ' + e.target.id), true);
const on = (id, f) => document.getElementById(id).addEventListener('input', f);
on('time', e => { if (e.target.value === '10:30') e.target.value = '10:30:00'; });
on('phone', e => { e.target.value = e.target.value.replace(/\D/g, ''); });
on('plus', e => { e.target.value = 'a' + e.target.value + 'b'; });
on('refuse', e => { e.target.value = 'nope'; });
on('pass', e => { e.target.value = ''; });
on('nodate', e => { e.target.value = ''; });
</script></body></html>)";

class FormFill : public test::FormPage {
protected:
    void SetUp() override {
        FormPage::SetUp();
        show(kFields);
    }
    // Reads the live property, which holds the text after the page's handlers have run; the value
    // attribute would still give the initial text.
    Json value(const std::string& id) { return js("document.getElementById('" + id + "').value"); }
};

// The old content must be replaced, not added to: "old text" is gone afterwards. The 11 characters
// arrive with one input event, followed by one change event, so the page sees a single edit.
TEST_F(FormFill, TypedFieldsTakeTheTextInPlaceOfTheirContent) {
    ASSERT_TRUE(act("#text", act::Fill{"new \"value\""}).ok());
    EXPECT_EQ(value("text"), "new \"value\"");
    EXPECT_EQ(js("seen.splice(0)"), Json::array({"input text", "change text"}));
    // Only the edit checks were asked for.
    ASSERT_EQ(waits.calls.size(), 1u);
    EXPECT_FALSE(waits.calls[0].pointer);
    EXPECT_TRUE(waits.calls[0].checks.enabled && waits.calls[0].checks.editable);
    // A fill does not go through the pointer, so it asks neither for a still element nor for one
    // that is uncovered.
    EXPECT_FALSE(waits.calls[0].checks.stable || waits.calls[0].checks.hit || waits.calls[0].checks.label);

    ASSERT_TRUE(act("#area", act::Fill{"line one\nline two"}).ok());
    EXPECT_EQ(value("area"), "line one\nline two");
    ASSERT_TRUE(act("#rich", act::Fill{"rich text"}).ok());
    // An editable element can end in line breaks that the browser adds, so these are stripped
    // before comparing.
    EXPECT_EQ(js("document.getElementById('rich').innerText.replace(/\\n+$/, '')"), "rich text");
    // The empty text clears a typed field.
    ASSERT_TRUE(act("#text", act::Fill{""}).ok());
    EXPECT_EQ(value("text"), "");
}

// Success does not require the field to hold exactly the text given. The browser lowers the case
// of the colour, #phone keeps just the digits, so "(555) 123-4567" becomes "5551234567", and #plus
// wraps the text, so "+++" becomes "a+++b".
TEST_F(FormFill, ValuesThePageReformatsStillCount) {
    struct Case {
        const char* id;
        const char* text;
        const char* held;
    };
    const Case cases[] = {
        {"date", "2024-03-05", "2024-03-05"},
        {"time", "10:30", "10:30:00"},
        {"color", "#FF8800", "#ff8800"},
        {"range", "40", "40"},
        {"phone", "(555) 123-4567", "5551234567"},
        {"plus", "+++", "a+++b"},
    };
    for (const auto& c : cases) {
        auto r = act(std::string("#") + c.id, act::Fill{c.text});
        // EXPECT lets the remaining cases run after a mismatch, and error() is read only when the
        // result is not ok.
        EXPECT_TRUE(r.ok()) << c.id << ": " << (r.ok() ? "" : r.error().message);
        EXPECT_EQ(value(c.id), c.held) << c.id;
    }
}

TEST_F(FormFill, AFieldThatDoesNotKeepTheValueSaysWhatItHolds) {
    struct Case {
        const char* id;
        act::Fill fill;
        const char* message;
    };
    // The second member of Fill marks the text as secret. #refuse appears twice to show the
    // difference: without the mark the message quotes both the held and the given text, with it
    // neither. A password field is treated like a secret even without the mark, and a date field
    // names the format it takes.
    const Case cases[] = {
        {"refuse", {"hello", false}, R"({ css: "#refuse" } holds "nope" after filling in "hello")"},
        {"nodate", {"2024-03-05", false}, R"({ css: "#nodate" } did not take "2024-03-05": it takes yyyy-mm-dd)"},
        {"pass", {"hunter2", false}, R"({ css: "#pass" } did not keep the value filled in)"},
        {"refuse", {"s3cr3t-value", true}, R"({ css: "#refuse" } did not keep the value filled in)"},
    };
    for (const auto& c : cases) {
        auto r = act(std::string("#") + c.id, c.fill);
        ASSERT_FALSE(r.ok()) << c.id;
        EXPECT_EQ(r.error(), StepError::fail(c.message));
    }
}

// An element of the wrong kind is an error. A read-only or absent one is a failure, because that
// could still change before the deadline. A drop-down can be filled but not cleared, so Clear
// points to app.select.
TEST_F(FormFill, ElementsThatTakeNoTextAreRefused) {
    auto r = act("#plain", act::Fill{"x"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), StepError::error(R"(the element is not editable: { css: "#plain" })"));
    auto cleared = act("#pick", act::Clear{});
    ASSERT_FALSE(cleared.ok());
    EXPECT_EQ(cleared.error(), StepError::error(R"(the element is not editable: { css: "#pick" } matched a <select>; select an option with app.select)"));
    // The readiness wait's own message passes through.
    auto ro = act("#ro", act::Fill{"x"}, std::chrono::milliseconds(200));
    ASSERT_FALSE(ro.ok());
    EXPECT_EQ(ro.error(), StepError::fail(R"({ css: "#ro" } is read-only)"));
    auto none = act("#nothing", act::Fill{"x"}, std::chrono::milliseconds(200));
    EXPECT_EQ(none.error(), StepError::fail(R"(no element matches { css: "#nothing" })"));
}

TEST_F(FormFill, FillingADropDownChoosesTheOptionWithThatText) {
    // The text is matched without regard to case, so "beta" finds "Beta". The options have no
    // value attribute, so the value read back is the option's text.
    ASSERT_TRUE(act("#pick", act::Fill{"beta"}).ok());
    EXPECT_EQ(value("pick"), "Beta");
    auto missing = act("#pick", act::Fill{"Gamma"});
    EXPECT_EQ(missing.error(), StepError::fail(R"({ css: "#pick" } has no option "Gamma" (options: "Alpha", "Beta"))"));
    // A secret never shows in the message.
    auto secret = act("#pick", act::Fill{"pa55word", true});
    // Only the text asked for is replaced by <secret>; the options are the page's own and are
    // still listed.
    EXPECT_EQ(secret.error(), StepError::fail(R"({ css: "#pick" } has no option <secret> (options: "Alpha", "Beta"))"));
}

TEST_F(FormFill, ClearingEmptiesTextFieldsAndEditableElements) {
    ASSERT_TRUE(act("#text", act::Clear{}).ok());
    EXPECT_EQ(value("text"), "");
    // Clearing fires the same two events as a fill, so a page that listens for edits notices it
    // too.
    EXPECT_EQ(js("seen.splice(0)"), Json::array({"input text", "change text"}));
    ASSERT_TRUE(act("#rich", act::Clear{}).ok());
    EXPECT_EQ(js("document.getElementById('rich').textContent"), "");
}

}  // namespace
}  // namespace mendrel::runner
