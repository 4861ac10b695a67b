// The control spy and the desktop recorder on a described desktop whose app
// a real desktop-worker child started, in a session of this test's own:
// each pass of a tool is followed by one scripted step (cursor, keys,
// focus, field text), and the last step stops the tool.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "desktop/worker/recorder.hpp"
#include "desktop/worker/spy.hpp"
#include "platform/simulated_desktop/sim_desktop.hpp"
#include "documents/load/loader.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/worker_child.hpp"

namespace mendrel::desktop {
namespace {

namespace pd = platform::desktop;
using json::Json;
using test::DesktopDir;
using test::WorkerChild;

// Two buttons share role and name, so a plain selector for OK matches 2. The first sits in a named
// group and can be narrowed to 1 by it; the second group has no name to narrow with. On the screen
// the first OK covers x 110 to 189 and y 110 to 133, Customer starts at (110, 220) and Password at
// (110, 250).
Json orders_program() {
    return Json::parse(R"({"windows": [
      {"title": "Orders", "class": "OrdersFrame", "x": 100, "y": 100, "width": 400, "height": 300,
       "controls": [
         {"role": "group", "name": "Login", "x": 0, "y": 0, "width": 200, "height": 100, "children": [
           {"role": "button", "name": "OK", "x": 10, "y": 10, "width": 80, "height": 24}]},
         {"role": "group", "name": "", "x": 200, "y": 0, "width": 200, "height": 100, "children": [
           {"role": "button", "name": "OK", "x": 210, "y": 10, "width": 80, "height": 24}]},
         {"role": "edit", "name": "Customer", "value": "", "x": 10, "y": 120, "width": 200, "height": 24},
         {"role": "edit", "name": "Password", "value": "hunter2", "password": true,
          "x": 10, "y": 150, "width": 200, "height": 24}]}]})");
}

// The app runs, started by a worker of the session; the tools look at the
// same description from this process.
struct ToolDesktop {
    // The order of the members matters: program is made from dir, and on destruction the worker
    // goes first, then the environment is restored, then the directory goes.
    DesktopDir dir;
    std::string program = dir.program("orders.exe");
    // The low 24 bits of the process id under a fixed prefix give each test process its own
    // session: id 4660, or 0x1234, gives 0x52001234. Test programs that run side by side then do
    // not see each other's apps.
    std::string session = std::to_string(0x52000000u | (uint32_t(::getpid()) & 0xFFFFFF));
    mendrel::test::EnvGuard env;
    std::optional<WorkerChild> worker;

    ToolDesktop() {
        Json doc;
        doc["programs"][program] = orders_program();
        start(doc);
        worker->call(Json::object({{"id", 1},
                                   {"op", "set_profiles"},
                                   {"profiles", {{"Orders", {{"app", program}, {"args", {"600"}}}}}}})
                         .dump());
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow. A test therefore goes on after a failed open and stops at its own checks.
        const Json opened = worker->call(R"({"id":2,"op":"open","app":"orders"})");
        EXPECT_TRUE(opened.contains("ok")) << opened;
    }
    // The desktop `doc` describes, its app `app` opened by the worker.
    ToolDesktop(const Json& doc, const std::string& app) {
        // No set_profiles here, since the document brings the app's entry along.
        start(doc);
        const Json opened = worker->call(Json::object({{"id", 2}, {"op", "open"}, {"app", app}}).dump());
        EXPECT_TRUE(opened.contains("ok")) << opened;
    }
    // The description is written before the worker starts, which reads it. The variables are set
    // in this process too, so that a SimDesktop created here joins the worker's session instead of
    // looking at an empty one.
    void start(const Json& doc) {
        dir.write(doc);
        env.set("MENDREL_SIM_DESKTOP", dir.description().string());
        env.set("MENDREL_SIM_SESSION", session);
        worker.emplace(dir, std::vector<std::string>{"MENDREL_SIM_SESSION=" + session});
    }
    // The app is a real process, so it is closed through the worker before the worker ends; a
    // leftover one would still belong to the session that the next test in this process uses.
    ~ToolDesktop() {
        worker->call(R"({"id":3,"op":"close"})");
        worker->finish();
    }
};

// One scripted step after each pass; past the last one the tool stops.
struct Script {
    // The steps take the place of the user. They run in order, one at each sleep.
    std::vector<std::function<void(pd::SimDesktop&)>> steps;
    pd::SimDesktop* desktop = nullptr;
    size_t next = 0;
    // Replaces the tool's wait, so a test takes no real time and a change falls between two
    // passes, not into one. With n steps the flag is set at sleep n + 1, so the last step still
    // gets a pass that sees it; without steps the tool makes a single pass. The function uses this
    // script and its desktop pointer, so both must be in place and outlive the run.
    std::function<void(std::chrono::milliseconds)> sleeper() {
        return [this](std::chrono::milliseconds) {
            if (next < steps.size()) steps[next++](*desktop);
            else tool_stop_flag().store(true);
        };
    }
};

// The tools' view of the session: the worker's app shows there.
void follow(pd::SimDesktop& desktop) {
    // Takes over the programs the worker started in this session and then refreshes, so that their
    // windows can be found. It has to come before any windows() or control_at() call.
    desktop.follow_session_programs();
    desktop.refresh();
}

auto cursor_at(int32_t x, int32_t y) {
    // The values are copied into the step, which runs long after this helper has returned.
    return [=](pd::SimDesktop& d) { d.set_cursor(x, y); };
}
auto keys(std::vector<uint32_t> down) {
    // Sets the complete group of keys held down, so a key missing from the list counts as released
    // and an empty list releases them all.
    return [=](pd::SimDesktop& d) { d.set_keys_down(down); };
}

// The tools print this before anything else when a worker serves the session. Tests that are not
// about it compare the end of the output, or search in it.
const char* kWarning =
    "warning: this session runs desktop tests (the Mendrel tray icon): choose \"Pause tests on this desktop\" there "
    "first: your mouse and keyboard end a test that runs meanwhile, and desktop record would record its input\n";

TEST(ControlSpy, ShowsTheHoveredControlCopiesItsSelectorAndFreezes) {
    ToolDesktop d;
    pd::SimDesktop desktop(d.dir.description());
    follow(desktop);
    // Without the app's window the steps would point at nothing and the text comparisons below
    // would say little about the cause.
    ASSERT_EQ(desktop.windows().size(), 1u);
    Script script;
    script.desktop = &desktop;
    script.steps = {
        keys({0x11, 0x10, 0x43}),  // Ctrl+Shift+C before any control
        [](pd::SimDesktop& d) {
            // The keys are let go first. The copy two steps on can then count as a new press and
            // not as the first one still held.
            d.set_keys_down({});
            d.set_cursor(115, 115);  // OK in Login
        },
        cursor_at(120, 118),        // within the same control: nothing new
        keys({0x11, 0x10, 0x43}),   // copy and freeze
        cursor_at(20, 20),          // held and moved: frozen, nothing happens
        [](pd::SimDesktop& d) {     // Escape: live again, over the window's own element
            // Point (450, 350) is inside the window but on none of its controls, so the window
            // itself becomes the element shown.
            d.set_keys_down({0x1B});
            d.set_cursor(450, 350);
        },
        [](pd::SimDesktop& d) {
            d.set_keys_down({});
            d.set_cursor(150, 230);  // the Customer field
        },
        cursor_at(900, 900),  // nothing there: the frame hides
    };
    std::ostringstream out, err;
    // 10 ms is asked for, but the message below says 50: shorter intervals are raised to that
    // floor.
    const int code = run_control_spy(desktop, std::string("orders"), 10, ToolIo{out, err, script.sleeper()});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(err.str(), std::string(kWarning) +
                             "Spying controls in orders (polling every 50 ms). Hover a control; press Ctrl+Shift+C to "
                             "freeze & copy selector, Esc to resume, Ctrl-C to stop.\n"
                             "No control selected yet \u2014 hover over a control first.\n"
                             "Resumed live spy.\n"
                             "Spy stopped.\n");
    // Two buttons match without the group and one with it, so the within form is chosen and the
    // hint says 1.
    const std::string ok_selector = R"({ role: "button", name: "OK", within: { role: "group", name: "Login" } })";
    // Three blocks come from the whole script. Moving inside OK prints nothing new, nor does
    // moving while frozen, and the empty spot at (900, 900) has no block either.
    EXPECT_EQ(out.str(), "---\n"
                         "window:       Orders\n"
                         "role:         button\n"
                         "name:         OK\n"
                         "enabled:      true\n"
                         "patterns:     Invoke, LegacyIAccessible\n"
                         "selector:     " + ok_selector + "\n"
                         "uniqueness:   matches: 1\n"
                         "Copied to clipboard (frozen \u2014 press Ctrl+Shift+C or Esc to resume): " + ok_selector + "\n"
                         "---\n"
                         "window:       Orders\n"
                         "role:         window\n"
                         "name:         Orders\n"
                         "className:    OrdersFrame\n"
                         "enabled:      true\n"
                         "patterns:     LegacyIAccessible\n"
                         "selector:     { role: \"window\", name: \"Orders\" }\n"
                         "uniqueness:   matches: 1\n"
                         "---\n"
                         "window:       Orders\n"
                         "role:         edit\n"
                         "name:         Customer\n"
                         "enabled:      true\n"
                         "patterns:     Value, Text, LegacyIAccessible\n"
                         "selector:     { role: \"edit\", name: \"Customer\" }\n"
                         "uniqueness:   matches: 1\n");
    // The copied text is checked twice, in this process and in the file the desktop keeps for
    // others to see.
    EXPECT_EQ(desktop.clipboard_text(), ok_selector);
    EXPECT_EQ(d.dir.seen("clipboard.txt"), ok_selector);
    EXPECT_EQ(d.dir.seen("highlight.txt"), "");  // hidden when the spy stopped
}

// The shipped example names its program through a link (/bin/sleep, where
// /bin links to /usr/bin on Debian); the process shows the resolved path,
// and the spy and the recorder still find the app's window.
TEST(ControlSpy, FindsTheShippedExamplesAppThroughALinkedPath) {
    // The path is fixed when the test is built, so the example is found from any working
    // directory.
    std::ifstream in(std::string(MENDREL_SOURCE_DIR) + "/examples/desktop/desktop.json");
    std::stringstream text;
    text << in.rdbuf();
    ToolDesktop d(Json::parse(text.str()), "Order form");
    pd::SimDesktop desktop(d.dir.description());
    follow(desktop);
    ASSERT_EQ(desktop.windows().size(), 1u);
    EXPECT_EQ(desktop.windows()[0]->spec.title, "Order form");
    Script script;
    script.desktop = &desktop;
    script.steps = {cursor_at(130, 130)};  // the Customer field
    std::ostringstream out, err;
    EXPECT_EQ(run_control_spy(desktop, std::string("Order form"), 10, ToolIo{out, err, script.sleeper()}), 0);
    // The quoted form stands in the selector; the panel's own name line has padding and no quotes,
    // so this shows that a selector was built.
    EXPECT_NE(out.str().find(R"(name: "Customer")"), std::string::npos) << out.str() << err.str();
}

TEST(ControlSpy, AFilterThatRejectsTheAppShowsNothing) {
    ToolDesktop d;
    pd::SimDesktop desktop(d.dir.description());
    follow(desktop);
    Script script;
    script.desktop = &desktop;
    script.steps = {cursor_at(115, 115)};
    std::ostringstream out, err;
    // The window is there and the cursor is on OK, but the filter fits neither title nor program.
    // The interval of 60000 is cut to 5000, the upper end of the allowed range.
    EXPECT_EQ(run_control_spy(desktop, std::string("calc"), 60000, ToolIo{out, err, script.sleeper()}), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("(polling every 5000 ms)"), std::string::npos);
}

TEST(ControlSpy, StopsOnASignalAndGivesTheSignalBack) {
    ToolDesktop d;
    pd::SimDesktop desktop(d.dir.description());
    follow(desktop);
    // The handler in place before the run is kept for the comparison at the end.
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    int passes = 0;
    std::ostringstream out, err;
    const int code = run_control_spy(desktop, std::nullopt, 50, ToolIo{out, err, [&](std::chrono::milliseconds) {
                                                                         // The signal comes during the second wait. The spy's
                                                                         // own handler turns it into a normal stop, while the
                                                                         // default action of SIGTERM would end the test
                                                                         // program. The count stays at 2, so no further pass
                                                                         // waits after it.
                                                                         if (++passes == 2) ::raise(SIGTERM);
                                                                     }});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(passes, 2);
    EXPECT_TRUE(err.str().ends_with("Spying controls under the cursor (polling every 50 ms). Hover a control; press "
                                    "Ctrl+Shift+C to freeze & copy selector, Esc to resume, Ctrl-C to stop.\n"
                                    "Spy stopped.\n"))
        << err.str();
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    // The handler from before is back, so a later SIGTERM acts on the process as it did without
    // the spy.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(DesktopRecorder, EditingInsideAFieldIsTheFillsAlone) {
    ToolDesktop d;
    pd::SimDesktop desktop(d.dir.description());
    follow(desktop);
    // Looked up once, while the window is known to be there; the steps then change this same field
    // wherever the cursor is.
    const auto customer = *desktop.control_at(150, 230);
    Script script;
    script.desktop = &desktop;
    script.steps = {
        [&](pd::SimDesktop& d) { d.focus(customer); },
        [&](pd::SimDesktop& d) {  // typed, then Backspace: the fill holds the edit
            // The text is set by hand because holding a key down on this desktop does not type.
            // Key and text change in one step, as a pass would find them after real typing.
            d.control(customer)->value = "ab";
            d.set_keys_down({0x08});
        },
        keys({0x11, 0x41}),       // Control+A inside the field: not recorded
        keys({0x25}),             // ArrowLeft is, before the fill
        [&](pd::SimDesktop& d) {  // the text back as it was: no fill
            // A fill is judged against the text the field had at first. It is back to empty when
            // Enter comes, so the pending "ab" is dropped and the key alone is recorded.
            d.control(customer)->value = "";
            d.set_keys_down({0x0D});
        },
        [](pd::SimDesktop& d) {  // a click outside every window records nothing
            d.set_keys_down({1});
            d.set_cursor(900, 900);
        },
    };
    std::ostringstream out, err;
    EXPECT_EQ(run_desktop_recorder(desktop, RecorderOptions{"orders", "", ""}, std::nullopt,
                                   ToolIo{out, err, script.sleeper()}),
              0);
    EXPECT_TRUE(err.str().ends_with("Recording desktop actions in orders. Interact with the app; press Ctrl-C to "
                                    "stop and generate Test TOML.\n"
                                    "[record] window: Orders\n"
                                    "[record] press: ArrowLeft\n"
                                    "[record] press: Enter\n"))
        << err.str();
    // The first step is named after the window. Of the keys held in the field, ArrowLeft and Enter
    // remain; Backspace and Control+A are part of the editing.
    EXPECT_NE(out.str().find("script = '''\napp.step(\"orders\");\napp.press(\"ArrowLeft\");\napp.press(\"Enter\");\n"
                             "'''\n"),
              std::string::npos)
        << out.str();
}

TEST(DesktopRecorder, RecordsClicksFillsKeysAndSecrets) {
    test::FrozenClock frozen;  // the clicks of a double click come at once
    ToolDesktop d;
    pd::SimDesktop desktop(d.dir.description());
    follow(desktop);
    auto focus_at = [](int32_t x, int32_t y) {
        // The control is looked up when the step runs, not when the list is built, and a click is
        // not implied: this moves the focus alone.
        return [=](pd::SimDesktop& d) { d.focus(*d.control_at(x, y)); };
    };
    Script script;
    script.desktop = &desktop;
    script.steps = {
        [&](pd::SimDesktop& d) {  // a click into the Customer field
            // Cursor, button and focus change together, so that one pass sees a complete click
            // into the field.
            d.set_cursor(150, 230);
            d.set_keys_down({1});
            focus_at(150, 230)(d);
        },
        [](pd::SimDesktop& d) {  // typing
            // The letter key is not recorded as a press. The field's new text is held back as a
            // fill until something ends the editing, here the Tab.
            d.set_keys_down({0x48});
            d.control(*d.control_at(150, 230))->value = "hello";
        },
        keys({0x09}),                 // Tab: the fill comes first
        focus_at(150, 260),           // the password field
        keys({0x41}),                 // a typing key
        keys({0x11, 0x53}),           // Control+S
        [](pd::SimDesktop& d) {       // a double click on OK
            // The button goes down here, is let go in the next step and goes down again in the one
            // after. Without the release in between, the recorder would see one long press.
            d.set_cursor(115, 115);
            d.set_keys_down({1});
        },
        keys({}),
        keys({1}),
        keys({0x11, 0x12, 0x2E}),     // Control+Alt+Delete is never recorded
    };
    std::ostringstream out, err;
    // With no app given, the recorder follows the foreground window, and the app and the test's
    // name in the draft both come from its title.
    const int code = run_desktop_recorder(desktop, RecorderOptions{"", "", ""}, std::nullopt,
                                          ToolIo{out, err, script.sleeper()});
    EXPECT_EQ(code, 0);
    // The log reports events as they come, so the double click shows as a click and then as x2.
    // The draft further down merges the two into one click with count 2.
    EXPECT_EQ(err.str(), std::string(kWarning) +
                             "Recording desktop actions in the foreground app. Interact with the app; press Ctrl-C to "
                             "stop and generate Test TOML.\n"
                             "[record] window: Orders\n"
                             "[record] click (left) on edit \"Customer\"\n"
                             "[record] fill \"Customer\" = \"hello\"\n"
                             "[record] press: Tab\n"
                             "[record] fill password field \"Password\" -> app.secret(\"password\")\n"
                             "[record] press: Control+s\n"
                             "[record] click (left) on button \"OK\"\n"
                             "[record] click x2 (left) on button \"OK\"\n");
    // The password field held this text from the start. One key pressed in it is enough to record
    // a secret by name, and the text itself must not show up.
    EXPECT_EQ(err.str().find("hunter2"), std::string::npos);
    // The spec.secrets part matches the app.secret call in the script: the draft refers to the
    // value by name and asks for it to be supplied. Control+Alt+Delete leaves no trace, and the
    // fill stands before the Tab that ended it.
    EXPECT_EQ(out.str(),
              "apiVersion = \"v1\"\n"
              "kind = \"Test\"\n"
              "\n"
              "[metadata]\n"
              "name = \"orders-recorded\"\n"
              "owner = \"team-platform\"\n"
              "\n"
              "[spec]\n"
              "timeout = \"60s\"\n"
              "desktop = { app = \"Orders\" }\n"
              "script = '''\n"
              "app.step(\"orders\");\n"
              "app.fill({ role: \"edit\", name: \"Customer\" }, \"hello\");\n"
              "app.press(\"Tab\");\n"
              "app.fill({ role: \"edit\", name: \"Password\" }, app.secret(\"password\"));\n"
              "app.press(\"Control+s\");\n"
              "app.click({ role: \"button\", name: \"OK\", within: { role: \"group\", name: \"Login\" } }, { count: 2 "
              "});\n"
              "'''\n"
              "\n"
              "[spec.secrets]\n"
              "password = { required = true }\n");
    // The draft is a Test document as the loader reads them.
    auto loaded = documents::load_document_file("tests/orders-recorded.toml", out.str());
    // The loader returns either a document or its issues, and each issue is reported, so a broken
    // draft shows everything wrong with it in one run.
    if (auto* issues = std::get_if<documents::DocumentIssues>(&loaded))
        for (const auto& issue : *issues) ADD_FAILURE() << issue.code << ": " << issue.message;
}

TEST(DesktopRecorder, WritesTheDraftToTheOutputFileOrSaysWhyNot) {
    ToolDesktop d;
    pd::SimDesktop desktop(d.dir.description());
    follow(desktop);
    {
        // The script has no steps, so the recorder makes one pass and stops. The window it notices
        // there is the single event counted in the message.
        Script script;
        script.desktop = &desktop;
        std::ostringstream out, err;
        const auto path = d.dir.dir() / "draft.toml";
        // The app is trimmed, and the name Smoke becomes smoke in the document.
        EXPECT_EQ(run_desktop_recorder(desktop, RecorderOptions{" Orders ", "Smoke", "qa"}, path,
                                       ToolIo{out, err, script.sleeper()}),
                  0);
        // With an output file the draft goes there alone; standard output stays empty.
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str().find("Recording desktop actions in Orders. Interact"), std::string::npos);
        EXPECT_NE(err.str().find("Wrote recorded Test TOML (1 events) to " + path.string() + "\n"), std::string::npos);
        std::ifstream in(path);
        const std::string doc((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(doc.find("name = \"smoke\"\nowner = \"qa\"\n"), std::string::npos) << doc;
        EXPECT_NE(doc.find("desktop = { app = \"Orders\" }\n"), std::string::npos);
    }
    {
        Script script;
        script.desktop = &desktop;
        std::ostringstream out, err;
        // The folder missing is not created, so opening the file fails. The result is 1 with the
        // system's reason on stderr, and the draft is not printed to standard output instead.
        const auto path = d.dir.dir() / "missing" / "draft.toml";
        EXPECT_EQ(run_desktop_recorder(desktop, RecorderOptions{"", "", ""}, path, ToolIo{out, err, script.sleeper()}),
                  1);
        EXPECT_EQ(out.str(), "");
        EXPECT_TRUE(err.str().ends_with("error: writing " + path.string() +
                                        ": No such file or directory (os error 2)\n"))
            << err.str();
    }
}

}  // namespace
}  // namespace mendrel::desktop
