// The recorder's Test document draft: the clean-up of recorded events, the
// steps per window, the click, fill and press lines, secrets, and the TOML
// text, which must read back.

#include "desktop/worker/recording_draft.hpp"

#include <gtest/gtest.h>

#include "documents/toml.hpp"

namespace mendrel::desktop {
namespace {

RecordedTarget target(std::string role, std::string name, std::string window = "Calculator",
                      std::optional<ControlContainer> container = std::nullopt) {
    RecordedTarget t;
    t.role = std::move(role);
    t.name = std::move(name);
    t.window = std::move(window);
    t.container = std::move(container);
    return t;
}

RecordedEvent window(std::string title) { return {RecordedEvent::WindowSwitch{std::move(title)}}; }
RecordedEvent click(RecordedTarget t, uint32_t count = 1, RecordedButton b = RecordedButton::left) {
    return {RecordedEvent::Click{std::move(t), count, b}};
}
RecordedEvent fill(RecordedTarget t, std::string text) { return {RecordedEvent::Fill{std::move(t), std::move(text)}}; }
RecordedEvent press(std::string keys, std::string w = "Calculator") {
    return {RecordedEvent::Press{std::move(keys), std::move(w)}};
}

using documents::toml::Value;

// The draft read back as TOML.
Value read_back(const std::string& doc) {
    auto r = documents::toml::parse(doc);
    EXPECT_FALSE(r.error) << r.error->message << " at " << r.error->offset << " in\n" << doc;
    return r.root;
}

const Value& member(const Value& v, std::initializer_list<const char*> path) {
    const Value* at = &v;
    for (const char* key : path) at = &at->table.at(key);
    return *at;
}

std::string text(const Value& v, std::initializer_list<const char*> path) { return member(v, path).text; }

TEST(RecordedTest, NoEventsGiveTheOpenStep) {
    const std::string doc = render_recorded_test("", "", "", {});
    EXPECT_EQ(doc,
              "apiVersion = \"v1\"\n"
              "kind = \"Test\"\n"
              "\n"
              "[metadata]\n"
              "name = \"desktop-app-recorded\"\n"
              "owner = \"team-platform\"\n"
              "\n"
              "[spec]\n"
              "timeout = \"60s\"\n"
              "desktop = { app = \"Desktop App\" }\n"
              "script = '''\n"
              "app.step(\"open\");\n"
              "'''\n");
    const auto v = read_back(doc);
    EXPECT_EQ(text(v, {"spec", "desktop", "app"}), "Desktop App");
}

TEST(RecordedTest, NamesAndOwner) {
    struct Case {
        std::string app, name, owner, want_name, want_owner;
    };
    const Case cases[] = {
        {"Calc", "", "", "calc-recorded", "team-platform"},
        {"Calc", "My Test!", " qa ", "my-test", "qa"},
        {"!!!", "", "", "recorded-desktop-test", "team-platform"},
    };
    for (const auto& c : cases) {
        const auto v = read_back(render_recorded_test(c.app, c.name, c.owner, {}));
        EXPECT_EQ(text(v, {"metadata", "name"}), c.want_name);
        EXPECT_EQ(text(v, {"metadata", "owner"}), c.want_owner);
    }
}

TEST(RecordedTest, ScriptFromEvents) {
    const ControlContainer keypad{"group", "Keypad", ""};
    const std::vector<RecordedEvent> events = {
        window("  Calculator "),
        window("calculator"),  // the same title again: one step
        click(target("button", "Seven", "Calculator", keypad)),
        click(target("edit", "Display")),  // the click that put the cursor in the field
        fill(target("edit", "Display"), "1"),
        fill(target("edit", "Display"), "12 \"quoted\" \\"),  // the last text wins
        press("Enter"),
        press("  "),                  // blank: dropped
        press("Control+Alt+Delete"),  // the shell's: dropped
        click(target("listitem", "Row", "Calculator"), 2, RecordedButton::right),
        click(target("button", "Help", "Calculator"), 1, RecordedButton::middle),
        click(target("button", "OK", "Settings")),
        click(target("button", "Back", "Calculator")),
        click(target("edit", "Display")),
        click(target("edit", "Display"), 2),
        fill(target("edit", "Display"), "3"),
    };
    const std::string doc = render_recorded_test("Calc", "", "", events);
    const auto v = read_back(doc);
    EXPECT_EQ(text(v, {"spec", "script"}),
              "app.step(\"calculator\");\n"
              "app.click({ role: \"button\", name: \"Seven\", within: { role: \"group\", name: \"Keypad\" } });\n"
              "app.fill({ role: \"edit\", name: \"Display\" }, \"12 \\\"quoted\\\" \\\\\");\n"
              "app.press(\"Enter\");\n"
              "app.click({ role: \"listitem\", name: \"Row\" }, { count: 2, button: \"right\" });\n"
              "app.click({ role: \"button\", name: \"Help\" }, { button: \"middle\" });\n"
              "\n"
              "app.step(\"settings\");\n"
              "app.click({ role: \"button\", name: \"OK\" });\n"
              "\n"
              "app.step(\"calculator-2\");\n"
              "app.click({ role: \"button\", name: \"Back\" });\n"
              "app.click({ role: \"edit\", name: \"Display\" });\n"
              "app.click({ role: \"edit\", name: \"Display\" }, { count: 2 });\n"
              "app.fill({ role: \"edit\", name: \"Display\" }, \"3\");\n");  // the block keeps its last line break
    EXPECT_EQ(member(v, {"spec"}).table.count("secrets"), 0u);
}

TEST(RecordedTest, StepNamesAreCutAndMadeUnique) {
    const std::string long_title(60, 'a');
    std::optional<std::string> last;
    std::set<std::string> used;
    std::vector<std::string> lines;
    emit_step(last, used, long_title + " tail", lines);
    EXPECT_EQ(lines.back(), "app.step(\"" + std::string(48, 'a') + "\");");
    emit_step(last, used, std::string(47, 'b') + " c", lines);  // "bbb…b-" cut at 48 loses the "-"
    EXPECT_EQ(lines.back(), "app.step(\"" + std::string(47, 'b') + "\");");
    emit_step(last, used, "!!!", lines);
    EXPECT_EQ(lines.back(), "app.step(\"window\");");
    emit_step(last, used, "???", lines);
    EXPECT_EQ(lines.back(), "app.step(\"window-2\");");
    emit_step(last, used, "???", lines);  // the same title as the last step
    EXPECT_EQ(lines.back(), "app.step(\"window-2\");");
    emit_step(last, used, "", lines);
    EXPECT_EQ(lines.size(), 7u);  // four steps and the blank lines between them
    // A cut inside a multi-byte character keeps the name valid text.
    std::vector<std::string> more;
    std::optional<std::string> none;
    emit_step(none, used, std::string(47, 'x') + "\u00e9\u00e9", more);
    EXPECT_EQ(more.back(), "app.step(\"" + std::string(47, 'x') + "\");");
}

TEST(RecordedTest, SecretFieldsReadTheSecret) {
    RecordedTarget pwd = target("edit", "Login");
    pwd.automation_id = "txtPwd";
    const std::vector<RecordedEvent> events = {
        fill(target("edit", "Password"), ""),
        fill(pwd, ""),
        press("Tab"),
        fill(target("edit", "User"), "alice"),
    };
    const std::string doc = render_recorded_test("Sign in", "", "", events);
    EXPECT_TRUE(doc.ends_with("\n[spec.secrets]\npassword = { required = true }\n")) << doc;
    const auto v = read_back(doc);
    EXPECT_TRUE(member(v, {"spec", "secrets", "password", "required"}).boolean);
    const std::string script = text(v, {"spec", "script"});
    EXPECT_NE(script.find("app.fill({ role: \"edit\", name: \"Password\" }, app.secret(\"password\"));"),
              std::string::npos);
    EXPECT_NE(script.find("app.fill({ role: \"edit\", name: \"Login\", automationId: \"txtPwd\" }, "
                          "app.secret(\"password\"));"),
              std::string::npos);
}

TEST(RecordedTest, AScriptWithThreeApostrophesIsOneQuotedString) {
    const std::vector<RecordedEvent> events = {fill(target("edit", "Note"), "it'''s \x7f")};
    const std::string doc = render_recorded_test("Notes", "", "", events);
    EXPECT_NE(doc.find("script = \"app.step(\\\"calculator\\\");\\napp.fill("), std::string::npos) << doc;
    const auto v = read_back(doc);
    EXPECT_EQ(text(v, {"spec", "script"}),
              "app.step(\"calculator\");\napp.fill({ role: \"edit\", name: \"Note\" }, \"it'''s \\u007F\");");
}

TEST(RecordedTest, TheAppFallsBackToTheFirstWindowText) {
    const std::vector<RecordedEvent> events = {press("F5", "  "), press("F6", " Editor ")};
    const auto v = read_back(render_recorded_test(" ", "", "", events));
    EXPECT_EQ(text(v, {"spec", "desktop", "app"}), "Editor");
    EXPECT_EQ(text(v, {"metadata", "name"}), "editor-recorded");
}

}  // namespace
}  // namespace mendrel::desktop
