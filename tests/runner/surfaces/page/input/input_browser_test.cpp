// Keyboard and mouse input against the real browser: a page served on
// 127.0.0.1 records the events it receives, read back with Runtime.evaluate.

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "runner/support/real_browser.hpp"
#include "runner/surfaces/page/input/keys.hpp"
#include "runner/surfaces/page/input/mouse.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Commands on one attached page session.
class SessionCommands : public PageCommands {
public:
    // The connection is shared with the fixture, while the session id is fixed at construction, so
    // commands sent through this object go to that one page.
    SessionCommands(std::shared_ptr<CdpConnection> conn, std::string session)
        : conn_(std::move(conn)), session_(std::move(session)) {}
    // An empty outcome means the command succeeded. A failed one becomes an InputFailure whose
    // message is the connection's error text behind the prefix "browser: ", which the closed page
    // test checks for.
    boost::asio::awaitable<InputOutcome> command(CdpMethod method, Json params) override {
        auto r = co_await conn_->send(method, std::move(params), session_);
        if (!r.ok()) co_return InputFailure{"browser: " + r.error().display()};
        co_return std::nullopt;
    }

private:
    std::shared_ptr<CdpConnection> conn_;
    std::string session_;
};

// The listeners sit on the document in the capture phase, so they record an event before it
// reaches its target. The flags come last in a key line, so a key without modifiers leaves a
// trailing space, as in "keydown Enter Enter 13 0 ". The field starts 300 pixels from the left,
// which keeps it clear of the points the mouse tests use.
const char* const kRecordingPage = R"(<html><body style="margin:0">
<input id="field" style="position:absolute;left:300px;top:10px">
<script>
window.seen = [];
const flags = e => (e.ctrlKey ? 'C' : '') + (e.altKey ? 'A' : '') + (e.metaKey ? 'M' : '') + (e.shiftKey ? 'S' : '');
for (const t of ['keydown', 'keypress', 'keyup'])
  document.addEventListener(t, e => seen.push([t, e.key, e.code, e.keyCode, e.location, flags(e)].join(' ')), true);
for (const t of ['mousemove', 'mousedown', 'mouseup', 'click', 'dblclick', 'contextmenu'])
  document.addEventListener(t, e => seen.push([t, e.button, e.buttons, e.detail, e.clientX, e.clientY].join(' ')), true);
</script></body></html>)";

// Keeps one served page, its session and a command object for the test body. Events pile up in the
// page's window.seen until seen() fetches them, so a test calls seen() first to drop what earlier
// steps caused.
class PageInput : public test::RealBrowser {
protected:
    void SetUp() override {
        test::RealBrowser::SetUp();
        session = attach_page();
        ASSERT_FALSE(session.empty());
        std::string url = server.url("/");
        ASSERT_TRUE(send(runner::Cdp::page_navigate, {{"url", url}}, session).ok());
        // Waits at most 400 rounds of 25 ms, about ten seconds plus the time of the evaluations.
        // Running out is not reported here; the check that follows decides.
        for (int i = 0; i < 400 && eval("document.readyState") != "complete"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // Proves that the recording script has run, which a finished but blank document would not
        // show: there typeof gives "undefined".
        ASSERT_EQ(eval("typeof window.seen"), "object");
        // Must come after attach_page, because the command object takes the session id as it is at
        // this moment.
        page.emplace(conn, session);
    }
    // Returns JSON null both when the command fails and when the expression has no value to
    // return, so a comparison with a real value fails instead of throwing.
    Json eval(const std::string& expression) {
        auto r = send(runner::Cdp::runtime_evaluate, {{"expression", expression}, {"returnByValue", true}}, session);
        if (!r.ok()) return nullptr;
        return r.value()["result"].value("value", Json());
    }
    // The events recorded since the last call.
    std::vector<std::string> seen() {
        // splice(0) returns the recorded events and empties the array in one evaluation, so no
        // event can be lost between reading and clearing.
        Json v = eval("window.seen.splice(0)");
        std::vector<std::string> out;
        if (v.is_array())
            for (const auto& e : v) out.push_back(e.get<std::string>());
        return out;
    }
    void press(const std::string& name) { EXPECT_EQ(rt.run(press_key_combo(*page, name)), std::nullopt) << name; }

    test::HttpServer server{kRecordingPage};
    std::string session;
    std::optional<SessionCommands> page;
};

using V = std::vector<std::string>;

// The tests of exact event lists rely on order and on modifier flags, while the field's value
// shows whether the text really arrived. Focus is set by script so that no mouse events are
// needed.
TEST_F(PageInput, KeysReachTheFocusedField) {
    eval("document.getElementById('field').focus(); 1");
    seen();
    press("Shift+1");
    // The keyCode of keydown and keyup is that of the key, 49 for Digit1, while keypress carries
    // the character's code, 33 for the exclamation mark. The final keyup of Shift has no S flag,
    // because Shift no longer counts as held when it is released.
    EXPECT_EQ(seen(), (V{"keydown Shift ShiftLeft 16 1 S", "keydown ! Digit1 49 0 S", "keypress ! Digit1 33 0 S",
                         "keyup ! Digit1 49 0 S", "keyup Shift ShiftLeft 16 1 "}));
    press("a");
    for (char32_t c : std::u32string(U"Bc ~")) {
        auto key = key_for_char(c);
        ASSERT_TRUE(key);
        // With false, dispatch_key presses no modifier keys of its own, yet the capital B still
        // arrives as a capital, because the event carries its text.
        EXPECT_EQ(rt.run(dispatch_key(*page, *key, false)), std::nullopt);
    }
    // This character has no key on the US layout but is typed all the same, as the field's value
    // shows.
    press("\u00e9");
    EXPECT_EQ(eval("document.getElementById('field').value"), "!aBc ~\u00e9");
    seen();
    // Control+a selects everything; Backspace then clears the field.
    press("Control+a");
    // There is no keypress between keydown and keyup: a key held with Control is sent without
    // text.
    EXPECT_EQ(seen(), (V{"keydown Control ControlLeft 17 1 C", "keydown a KeyA 65 0 C", "keyup a KeyA 65 0 C",
                         "keyup Control ControlLeft 17 1 "}));
    press("Backspace");
    EXPECT_EQ(eval("document.getElementById('field').value"), "");
    press("Enter");
    // Enter carries text and so produces a keypress, while Backspace carries none and does not.
    EXPECT_EQ(seen(), (V{"keydown Backspace Backspace 8 0 ", "keyup Backspace Backspace 8 0 ",
                         "keydown Enter Enter 13 0 ", "keypress Enter Enter 13 0 ", "keyup Enter Enter 13 0 "}));
    press("ArrowLeft");
    EXPECT_EQ(seen(), (V{"keydown ArrowLeft ArrowLeft 37 0 ", "keyup ArrowLeft ArrowLeft 37 0 "}));
}

TEST_F(PageInput, ClicksMovesAndHovers) {
    seen();
    // Moving first puts the mouse at the point, so the click after it is recorded without another
    // mousemove.
    EXPECT_EQ(rt.run(mouse_event(*page, "mouseMoved", {40, 60}, MouseButton::left, 0)), std::nullopt);
    EXPECT_EQ(rt.run(mouse_click(*page, {40, 60}, MouseButton::left, 1)), std::nullopt);
    // Each line reads button, buttons held, click count, x and y. A left press has the mask 1, and
    // the release already has 0, as the button is up by then.
    EXPECT_EQ(seen(), (V{"mousemove 0 0 0 40 60", "mousedown 0 1 1 40 60", "mouseup 0 0 1 40 60", "click 0 0 1 40 60"}));
    EXPECT_EQ(rt.run(mouse_click(*page, {40, 60}, MouseButton::left, 2)), std::nullopt);
    // A count of 2 sends two full clicks at the same point, numbered 1 and 2. The browser adds the
    // dblclick itself after the second.
    EXPECT_EQ(seen(), (V{"mousedown 0 1 1 40 60", "mouseup 0 0 1 40 60", "click 0 0 1 40 60", "mousedown 0 1 2 40 60",
                         "mouseup 0 0 2 40 60", "click 0 0 2 40 60", "dblclick 0 0 2 40 60"}));
    EXPECT_EQ(rt.run(mouse_click(*page, {70, 80}, MouseButton::right, 1)), std::nullopt);
    auto right = seen();
    ASSERT_GE(right.size(), 2u);
    EXPECT_EQ(right[0], "mousedown 2 2 1 70 80");
    // Browsers differ by platform on whether contextmenu comes at the press or at the release, so
    // it is searched for rather than expected at a fixed place.
    EXPECT_NE(std::find_if(right.begin(), right.end(), [](const std::string& s) { return s.rfind("contextmenu 2", 0) == 0; }),
              right.end());
    EXPECT_NE(std::find(right.begin(), right.end(), "mouseup 2 0 1 70 80"), right.end());
    // A drag: press, move with the button held, release.
    EXPECT_EQ(rt.run(mouse_move(*page, "mouseMoved", {10, 10}, 0)), std::nullopt);
    seen();
    EXPECT_EQ(rt.run(mouse_move(*page, "mousePressed", {10, 10}, 1)), std::nullopt);
    // The mask 1 keeps the left button held during the move, which makes it a drag rather than a
    // hover.
    EXPECT_EQ(rt.run(mouse_move(*page, "mouseMoved", {20, 30}, 1)), std::nullopt);
    EXPECT_EQ(rt.run(mouse_move(*page, "mouseReleased", {20, 30}, 1)), std::nullopt);
    auto drag = seen();
    ASSERT_GE(drag.size(), 3u);
    // The browser may add a click after the release, so only the first three events are compared.
    drag.resize(3);
    EXPECT_EQ(drag, (V{"mousedown 0 1 1 10 10", "mousemove 0 1 0 20 30", "mouseup 0 0 1 20 30"}));
}

TEST_F(PageInput, ACommandOnAClosedPageFailsAsABrowserError) {
    auto targets = send(runner::Cdp::target_get_targets);
    ASSERT_TRUE(targets.ok());
    for (const auto& t : targets.value()["targetInfos"])
        if (t["type"] == "page" && t["url"].get<std::string>().rfind("http://127.0.0.1:", 0) == 0) {
            ASSERT_TRUE(send(runner::Cdp::target_close_target, {{"targetId", t["targetId"]}}).ok());
        }
    // Closing answers before the page is gone; its session is detached once
    // the browser says so, and refuses commands from then on.
    bool detached = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Once detached is true the condition yields an empty optional and the loop ends; it also ends
    // when the deadline passes without the event. The session id is compared because other
    // sessions may be detached too.
    while (auto ev = detached ? std::nullopt : events->receive_until(end))
        detached = ev->method == "Target.detachedFromTarget" && ev->params.value("sessionId", "") == session;
    ASSERT_TRUE(detached);
    auto key = rt.run(press_key_combo(*page, "a"));
    ASSERT_TRUE(key);
    // Only the beginning is compared, which names the failed method. The rest is the error text
    // that the connection reports.
    EXPECT_EQ(key->message.rfind("browser: Input.dispatchKeyEvent: ", 0), 0u) << key->message;
    auto click = rt.run(mouse_click(*page, {1, 1}, MouseButton::left, 1));
    ASSERT_TRUE(click);
    EXPECT_EQ(click->message.rfind("browser: Input.dispatchMouseEvent: ", 0), 0u) << click->message;
}

}  // namespace
}  // namespace mendrel::runner
