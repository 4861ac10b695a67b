// The authoring tools' pieces: shortened values, proposed selectors and
// their text, the spy's report, panel and app filter, JSON quoting, the
// stop flag, secret fields, and the release of the spy's highlight frame.

#include "desktop/worker/control_info.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace mendrel::desktop {
namespace {

// Blank text and no text both come back as no value, so a caller has one empty case to handle
// instead of two.
TEST(ControlInfo, ShortenedValueAndProposedSelector) {
    EXPECT_EQ(shorten_value("  abc ", false), "abc");
    EXPECT_EQ(shorten_value("  ", false), std::nullopt);
    EXPECT_EQ(shorten_value(std::nullopt, false), std::nullopt);
    // With the second argument true, even a usable text yields no value; this is how a password's
    // content stays out of a report.
    EXPECT_EQ(shorten_value("hunter2", true), std::nullopt);
    const std::string long_text = std::string(119, 'a') + "\u00e9\u00e9";
    EXPECT_EQ(shorten_value(long_text, false), std::string(119, 'a') + "\u00e9\u2026");
    EXPECT_EQ(shorten_value(std::string(200, 'x'), false), std::string(120, 'x') + "\u2026");

    ControlInfo info;
    info.role = " edit ";
    info.class_name = "GuiTextField";
    info.container = ControlContainer{"group", " Address ", ""};
    // False asks for no container. The class name gets into the query as a last resort, because
    // name and id are both empty here; the role loses its outer blanks.
    Query q = query_for_control(info, false);
    EXPECT_EQ(q.role, "edit");
    EXPECT_EQ(q.class_name, "GuiTextField");  // neither name nor id
    EXPECT_FALSE(q.within);
    // Once there is a name, the class drops out. True also asks for the container: its name is
    // trimmed, and its empty id becomes an unset field, not an empty string that the rendered text
    // would have to show.
    info.name = "Street";
    q = query_for_control(info, true);
    EXPECT_EQ(q.class_name, std::nullopt);
    ASSERT_TRUE(q.within);
    EXPECT_EQ(q.within->name, "Address");
    EXPECT_EQ(q.within->automation_id, std::nullopt);
    EXPECT_EQ(render_query(q), R"({ role: "edit", name: "Street", within: { role: "group", name: "Address" } })");
    // A container with a blank name and an empty id identifies nothing, so no within is built
    // although the caller asks for one.
    info.container = ControlContainer{"group", " ", ""};
    EXPECT_FALSE(query_for_control(info, true).within);

    // A control with both a name and an id never renders its class.
    info.automation_id = "street";
    EXPECT_EQ(render_query(query_for_control(info, false)), R"({ role: "edit", name: "Street", automationId: "street" })");
    Query all;
    EXPECT_EQ(render_query(all), "{}");
    all.text = "a\"b";
    all.ocr = "Total";
    all.window = "W";
    all.exact = true;
    EXPECT_EQ(render_query(all), R"({ text: "a\"b", ocr: "Total", window: "W", exact: true })");
}

TEST(Spy, ReportChoosesTheSelectorAndWordsTheHint) {
    ControlInfo ok;
    ok.role = "button";
    ok.name = "OK";
    ok.container = ControlContainer{"group", "Login", ""};
    // plain is the match count without the container and within the count with it. has_within
    // tells whether the second count was taken at all, so that a 0 there can be told from no
    // search.
    struct Case {
        size_t plain;
        bool has_within;
        size_t within;
        bool uses_within;
        std::string hint;
    };
    // The narrowed selector wins when it finds something and improves on the plain one. From 3
    // down to 1 it is used; 3 against 3 gains nothing, so the shorter selector stays; 0 against 2
    // uses it, as the plain one finds nothing; 2 against 0 keeps the plain one. A plain count of 1
    // is unique already.
    const Case cases[] = {
        {3, true, 1, true, "matches: 1"},
        {3, true, 3, false, "matches: 3 \u2014 narrow with within/automationId"},
        {0, true, 2, true, "matches: 2 \u2014 narrow with automationId/window"},
        {0, false, 0, false, "matches: 0 \u2014 control may not be in the UIA control view"},
        {2, true, 0, false, "matches: 2 \u2014 narrow with within/automationId"},
        {1, true, 1, false, "matches: 1"},
    };
    for (const auto& c : cases) {
        const SpyReport r = build_spy_report(ok, c.plain, c.has_within, c.within);
        EXPECT_EQ(r.query.within != nullptr, c.uses_within) << c.plain << " " << c.within;
        EXPECT_EQ(r.matches, c.uses_within ? c.within : c.plain);
        EXPECT_EQ(r.hint, c.hint);
        EXPECT_EQ(r.selector_text, render_query(r.query));
    }
    // The advice leaves out what the selector already has. The table's control has no id, so
    // automationId is offered there; the first flag here takes it out, and the second takes out
    // within, which leaves window and exact.
    EXPECT_EQ(uniqueness_hint(4, true, false), "matches: 4 \u2014 narrow with within");
    EXPECT_EQ(uniqueness_hint(4, true, true), "matches: 4 \u2014 narrow with window or exact: true");

    // The window is trimmed, the blank value gets no line, and the class still has its line in the
    // panel although the selector, having a name and an id, leaves it out.
    ok.window = " Sign in ";
    ok.automation_id = "ok";
    ok.class_name = "Button";
    ok.enabled = false;
    ok.value = "  ";
    ok.patterns = {"Invoke", "LegacyIAccessible"};
    ok.source = "SAP GUI Scripting";
    EXPECT_EQ(format_spy_panel(ok, build_spy_report(ok, 1, true, 1)),
              "source:       SAP GUI Scripting\n"
              "window:       Sign in\n"
              "role:         button\n"
              "name:         OK\n"
              "automationId: ok\n"
              "className:    Button\n"
              "enabled:      false\n"
              "patterns:     Invoke, LegacyIAccessible\n"
              "selector:     { role: \"button\", name: \"OK\", automationId: \"ok\" }\n"
              "uniqueness:   matches: 1");
    // Empty fields give no line at all. The role is the exception and reads unknown, while the
    // selector of an empty query is {}.
    ControlInfo bare;
    EXPECT_EQ(format_spy_panel(bare, build_spy_report(bare, 0, false, 0)),
              "role:         unknown\nselector:     {}\nuniqueness:   matches: 0 \u2014 control may not be in the UIA "
              "control view");
}

TEST(Spy, AppFilter) {
    struct Case {
        std::optional<std::string> filter;
        std::string title;
        std::string path;
        bool matches;
    };
    // A missing or blank filter accepts any window. Otherwise the text is looked for, ignoring
    // case, in the title and in the program's file name: "pad" fails on writer.exe with the title
    // Scratch but passes once the title holds PAD. Both path separators work, and the last row
    // needs case folding beyond ASCII.
    const Case cases[] = {
        {std::nullopt, "Anything", "C:\\x.exe", true},
        {"   ", "Anything", "C:\\x.exe", true},
        {"NOTEPAD.EXE", "Untitled", "C:\\Windows\\notepad.exe", true},
        {"notepad", "Untitled", "C:\\Windows\\notepad.exe", true},
        {"pad", "Scratch", "C:\\Windows\\writer.exe", false},
        {"pad", "Scratch PAD", "C:\\Windows\\writer.exe", true},
        {"note", "Untitled", "/apps/notepad.exe", true},
        {"calc", "Untitled", "/apps/notepad.exe", false},
        {"\u00c4rger", "\u00e4rger - Editor", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_matches_target(c.filter, c.title, c.path), c.matches)
            << c.filter.value_or("(none)") << " / " << c.title << " / " << c.path;
}

TEST(ControlInfo, JsonQuoteEscapesControlCharactersAndDelete) {
    EXPECT_EQ(json_quote("plain \u00e9"), "\"plain \u00e9\"");
    EXPECT_EQ(json_quote("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(json_quote(std::string("\b\f\n\r\t\x01\x1f\x7f", 8)), R"("\b\f\n\r\t\u0001\u001F\u007F")");
}

TEST(Recorder, CtrlHandlersSetTheStopFlagAndKeepTheProcess) {
    // Both handlers set one shared flag. It is cleared before the second call, or that check would
    // pass on what the first call left behind, and again at the end for whatever runs next in this
    // process.
    tool_stop_flag() = false;
    // A Windows console handler that returns nonzero reports the event as handled, so the default
    // handler does not end the process and the tool can still finish its work.
    EXPECT_EQ(recorder_ctrl_handler(0), 1);
    EXPECT_TRUE(tool_stop_flag().load());
    tool_stop_flag() = false;
    EXPECT_EQ(spy_ctrl_handler(2), 1);
    EXPECT_TRUE(tool_stop_flag().load());
    tool_stop_flag() = false;
}

// Builds a target the way the recorder gets one, from a control's info. Window, patterns and value
// are the same for each target, so a difference between two rows comes from role, name, id or
// class.
RecordedTarget field(std::string role, std::string name, std::string id = {}, std::string cls = {}) {
    ControlInfo info;
    info.role = std::move(role);
    info.name = std::move(name);
    info.automation_id = std::move(id);
    info.class_name = std::move(cls);
    info.window = "Orders";
    info.patterns = {"Value"};
    info.value = "preview";
    return target_from_control(std::move(info), false);
}

TEST(Recorder, SecretFields) {
    struct Case {
        RecordedTarget f;
        bool secret;
    };
    // The role text would not count as a secret field by itself, as a row below shows, so this
    // target passes on its password flag alone.
    RecordedTarget flagged = field("text", "Anything");
    flagged.password = true;
    // The flag or the class is enough. Otherwise an editable role needs a telling word in its name
    // or its id, in any case: txtPWD and otpInput are ids, Kennwort and PIN are names. A text
    // label called Password is not an input and stays false.
    const Case cases[] = {
        {flagged, true},
        {field("custom", "x", "", "guipasswordfield"), true},
        {field("edit", "Passwort"), true},
        {field("textbox", "Login", "txtPWD"), true},
        {field("edit", "Bank", "BCODE"), true},
        {field("edit", "PIN"), true},
        {field("edit", "One-time code", "otpInput"), true},
        {field("edit", "API token"), true},
        {field("edit", "Kennwort"), true},
        {field("text", "Password"), false},
        {field("edit", "Customer", "cust"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_secret_field(c.f), c.secret) << c.f.name << " " << c.f.automation_id;
    EXPECT_EQ(field("edit", "x").window, "Orders");
}

TEST(Spy, OverlayReleaseSkipsNullHandlesOnce) {
    // The callbacks append to this list by reference and may run in the overlay's destructor, so
    // it is declared outside the overlay's scope.
    std::vector<std::string> calls;
    {
        HighlightOverlay overlay;
        overlay.bars[0] = 11;
        overlay.bars[1] = 0;  // creation failed
        overlay.bars[2] = 13;
        overlay.bars[3] = 14;
        overlay.brush = 99;
        overlay.shown = true;
        overlay.destroy_window = [&](HighlightOverlay::Handle h) { calls.push_back("window " + std::to_string(h)); };
        overlay.delete_object = [&](HighlightOverlay::Handle h) { calls.push_back("brush " + std::to_string(h)); };
        // Release skips the zero handle and destroys the bar windows before the brush. It must
        // also leave the overlay empty, since the destructor runs the same release a moment later
        // and would add four more calls.
        overlay.release();
    }  // the destructor does not release twice
    EXPECT_EQ(calls, (std::vector<std::string>{"window 11", "window 13", "window 14", "brush 99"}));

    calls.clear();
    {
        HighlightOverlay overlay;  // left by an exception: the destructor releases
        overlay.bars[3] = 4;
        overlay.destroy_window = [&](HighlightOverlay::Handle h) { calls.push_back("window " + std::to_string(h)); };
        overlay.delete_object = [&](HighlightOverlay::Handle h) { calls.push_back("brush " + std::to_string(h)); };
    }
    // Handles that were not set start at zero, so three bars and the brush cause no call.
    EXPECT_EQ(calls, (std::vector<std::string>{"window 4"}));
}

}  // namespace
}  // namespace mendrel::desktop
