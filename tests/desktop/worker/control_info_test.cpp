// The authoring tools' pieces: value previews, proposed selectors, the
// recorder's stop flag, pending fields and their flush, and the release of
// the spy's highlight frame.

#include "desktop/worker/control_info.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace mendrel::desktop {
namespace {

TEST(ControlInfo, ValuePreviewAndProposedSelector) {
    EXPECT_EQ(value_preview("  abc ", false), "abc");
    EXPECT_EQ(value_preview("  ", false), std::nullopt);
    EXPECT_EQ(value_preview("hunter2", true), std::nullopt);
    const std::string long_text = std::string(119, 'a') + "\u00e9\u00e9";
    EXPECT_EQ(value_preview(long_text, false), std::string(119, 'a') + "\u00e9\u2026");

    ControlInfo info;
    info.role = " edit ";
    info.class_name = "GuiTextField";
    info.container = ControlContainer{"group", " Address ", ""};
    Query q = selector_for_control(info, false);
    EXPECT_EQ(q.role, "edit");
    EXPECT_EQ(q.class_name, "GuiTextField");  // neither name nor id
    EXPECT_FALSE(q.within);
    info.name = "Street";
    q = selector_for_control(info, true);
    EXPECT_EQ(q.class_name, std::nullopt);
    ASSERT_TRUE(q.within);
    EXPECT_EQ(q.within->name, "Address");
    EXPECT_EQ(q.within->automation_id, std::nullopt);
    info.container = ControlContainer{"group", " ", ""};
    EXPECT_FALSE(selector_for_control(info, true).within);
}

TEST(Recorder, CtrlHandlerSetsTheStopFlagAndKeepsTheProcess) {
    recorder_stop_flag() = 0;
    EXPECT_EQ(recorder_ctrl_handler(0), 1);
    EXPECT_EQ(recorder_stop_flag().load(), 1);
    recorder_stop_flag() = 0;
}

FieldDescription field(std::string role, std::string name, std::string id = {}, std::string cls = {}) {
    ControlInfo info;
    info.role = std::move(role);
    info.name = std::move(name);
    info.automation_id = std::move(id);
    info.class_name = std::move(cls);
    info.window = "Orders";
    info.patterns = {"Value"};
    info.value = "preview";
    info.framework = "UIA";
    return pending_field(std::move(info), false);
}

TEST(Recorder, SecretFields) {
    struct Case {
        FieldDescription f;
        bool secret;
    };
    FieldDescription flagged = field("edit", "PIN");
    flagged.password = true;
    const Case cases[] = {
        {flagged, true},
        {field("custom", "x", "", "GuiPasswordField"), true},
        {field("edit", "Passwort"), true},
        {field("edit", "Login", "txtPWD"), true},
        {field("edit", "Bank", "BCODE"), true},
        {field("text", "Password"), false},
        {field("edit", "Customer", "cust"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_secret_field(c.f), c.secret) << c.f.name << " " << c.f.automation_id;
}

TEST(Recorder, FlushWritesOneFillStepAndNeverASecret) {
    std::vector<RecordedStep> steps;
    std::ostringstream err;
    std::optional<PendingField> pending;
    flush_pending_fill(pending, steps, err);
    EXPECT_TRUE(steps.empty());

    // Unchanged: no step, no line.
    pending = PendingField{field("edit", "Customer"), "Acme", "Acme", false};
    flush_pending_fill(pending, steps, err);
    EXPECT_FALSE(pending);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(err.str(), "");

    // Extended text: the whole latest text.
    pending = PendingField{field("edit", "Customer"), "Acme", "Acme Ltd", true};
    flush_pending_fill(pending, steps, err);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].value, "Acme Ltd");
    EXPECT_EQ(steps[0].field.window, "Orders");
    EXPECT_EQ(err.str(), "[record] fill Customer = Acme Ltd\n");

    // A password: the empty value and the secret line.
    FieldDescription pin = field("edit", "PIN");
    pin.password = true;
    pending = PendingField{pin, "", "hunter2", true};
    flush_pending_fill(pending, steps, err);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].value, "");
    EXPECT_EQ(err.str(), "[record] fill Customer = Acme Ltd\n[record] fill password field PIN -> app.secret(\"password\")\n");
    EXPECT_EQ(err.str().find("hunter2"), std::string::npos);
}

TEST(Spy, OverlayReleaseSkipsNullHandlesOnce) {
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
    EXPECT_EQ(calls, (std::vector<std::string>{"window 4"}));
}

}  // namespace
}  // namespace mendrel::desktop
