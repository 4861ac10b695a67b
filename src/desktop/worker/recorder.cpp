/*
 * Samples the desktop over and over and turns the differences between two passes into recorded
 * events, which are rendered as a test document once a stop is requested. Keys and buttons count
 * on the change from up to down, so the Recorder keeps their last state between passes. Typing is
 * not recorded key by key: the content of the focused edit field is held as pending and becomes
 * one fill event when it is flushed. Window switches, clicks and letter shortcuts flush first, so
 * that the fill lands before the event that ended it. The run function owns the loop, does the
 * last flush and chooses where the document goes.
 */
#include "desktop/worker/recorder.hpp"

#include <algorithm>
#include <vector>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "desktop/ui/input.hpp"
#include "desktop/worker/recording_draft.hpp"
#include "desktop/worker/sap.hpp"
#include "desktop/ui/text_match.hpp"
#include "desktop/worker/tool_session.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

// On Windows these codes answer for the left and the right key alike, so one query per modifier is
// enough.
constexpr uint32_t VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12;

struct NamedKey {
    uint32_t vk;
    const char* name;
};
// A key's position here is also its index in named_down_. The name ends the chord, and a chord
// that parse_keys rejects is never recorded, so a new name has to be one it knows.
constexpr NamedKey kNamedKeys[] = {
    {13, "Enter"},     {9, "Tab"},       {27, "Escape"},   {8, "Backspace"}, {46, "Delete"},
    {38, "ArrowUp"},   {40, "ArrowDown"}, {37, "ArrowLeft"}, {39, "ArrowRight"}, {36, "Home"},
    {35, "End"},       {33, "PageUp"},   {34, "PageDown"}, {112, "F1"},      {113, "F2"},
    {114, "F3"},       {115, "F4"},      {116, "F5"},      {117, "F6"},      {118, "F7"},
    {119, "F8"},       {120, "F9"},      {121, "F10"},     {122, "F11"},     {123, "F12"},
};
// The position is the index into buttons_down_, whose size is written out as 3 and has to grow
// with this table.
constexpr std::pair<uint32_t, RecordedButton> kButtons[] = {
    {1, RecordedButton::left}, {2, RecordedButton::right}, {4, RecordedButton::middle}};

// The edit field in focus whose content is not an event yet. For a plain field, typed means that
// text differs from initial_text, the content when the field was first seen. For a secret field
// both texts stay empty and typed comes from key activity alone.
struct PendingTyping {
    RecordedTarget target;
    std::string initial_text;
    std::string text;
    bool typed = false;
};

// The last click that got an event of its own. It refers to the event by index because the vector
// may move its elements when it grows.
struct LastClick {
    int32_t x = 0;
    int32_t y = 0;
    Clock::time_point at;
    RecordedButton button = RecordedButton::left;
    size_t index = 0;
};

// The state of one recording. Desktop, client and output are held by reference and have to outlive
// it.
class Recorder {
public:
    // The system's double-click time is kept between 200 and 1000 ms: a setting of 150 counts as
    // 200, one of 5000 as 1000.
    Recorder(pd::Desktop& desktop, UiaClient& client, std::optional<std::string> filter, const ToolIo& io)
        : desktop_(desktop), client_(client), filter_(std::move(filter)), io_(io),
          double_click_(std::chrono::milliseconds(std::clamp<uint32_t>(desktop.double_click_ms(), 200, 1000))) {}

    // The order matters. A window switch is noted before the clicks in that window, and clicks run
    // before the focus check, so a click into another field flushes the old field's text before
    // the new one becomes pending. Buttons and keys are sampled even without a matching foreground
    // window; otherwise a key held while coming back to the app would look like a new press.
    void pass() {
        desktop_.refresh();
        const std::optional<WindowFacts> front = foreground();
        const bool typing_down = typing_key_down();
        if (front) note_window(*front);
        buttons();
        if (front) focused_field(*front, typing_down);
        named_keys(front);
        shortcuts(front);
        typing_was_down_ = typing_down;
    }

    // Ends the pending entry, with an event only if something was typed. The fill carries the
    // whole field content, not the difference. If the same field keeps the focus, the next pass
    // starts again from its current text, so only a later change yields another fill.
    void flush_typing() {
        if (!pending_) return;
        PendingTyping p = std::move(*pending_);
        pending_.reset();
        if (!p.typed) return;
        // For a secret field only its name is logged, and the event text stays empty.
        if (is_secret_field(p.target)) {
            io_.err << "[record] fill password field " << json_quote(p.target.name) << " -> app.secret(\"password\")\n";
            events_.push_back({RecordedEvent::Fill{std::move(p.target), std::string()}});
        } else {
            io_.err << "[record] fill " << json_quote(p.target.name) << " = " << json_quote(p.text) << "\n";
            events_.push_back({RecordedEvent::Fill{std::move(p.target), std::move(p.text)}});
        }
    }

    const std::vector<RecordedEvent>& events() const { return events_; }
    const std::optional<std::string>& first_title() const { return first_title_; }

private:
    // Empty when there is no foreground window, when it cannot be described or when the filter
    // rejects it; callers treat the three alike.
    std::optional<WindowFacts> foreground() {
        const auto handle = desktop_.foreground();
        if (!handle) return std::nullopt;
        auto facts = describe_window(desktop_, *handle);
        if (!facts || !window_matches_target(filter_, facts->title, facts->process_path)) return std::nullopt;
        return facts;
    }

    void note_window(const WindowFacts& front) {
        const std::string title = trimmed(front.title);
        if (!first_title_ && !title.empty()) first_title_ = title;
        // The title is compared, not the window, so a window that renames itself counts as a
        // switch too. Blank titles leave last_title_ alone: "A", blank, "A" gives a single event.
        if (!title.empty() && (!last_title_ || *last_title_ != title)) {
            flush_typing();
            io_.err << "[record] window: " << title << "\n";
            events_.push_back({RecordedEvent::WindowSwitch{title}});
            last_title_ = title;
        }
    }

    // Covers digits and letters, the numeric keypad and the space bar. It serves secret fields,
    // where the text is not read and a key going down is the only sign of typing.
    bool typing_key_down() const {
        for (uint32_t vk = 0x30; vk <= 0x5A; ++vk)
            if (desktop_.key_down(vk)) return true;
        for (uint32_t vk = 0x60; vk <= 0x6F; ++vk)
            if (desktop_.key_down(vk)) return true;
        return desktop_.key_down(0x20);
    }

    // The control a click at the point lands on, as the spy finds it.
    std::optional<RecordedTarget> target_at(int32_t x, int32_t y) {
        if (auto root = desktop_.window_at(x, y))
            if (auto facts = describe_window(desktop_, *root)) {
                // A window outside the filter ends the search here, before any control is looked
                // up. A SAP session window without a hit goes on to the general lookup below.
                if (!window_matches_target(filter_, facts->title, facts->process_path)) return std::nullopt;
                if (is_sap_session_window(facts->class_name, facts->process_path))
                    if (auto hit = sap_element_under_cursor(desktop_, x, y))
                        return target_from_control(std::move(hit->info), false);
            }
        auto under = control_under_point(client_, x, y);
        // The filter is applied again because this lookup brings its own window facts.
        if (!under || !window_matches_target(filter_, under->second.title, under->second.process_path))
            return std::nullopt;
        bool password = false;
        if (UiaElement at; !pd::failed(client_.automation.element_from_point(x, y, at)))
            if (pd::failed(client_.automation.is_password(at, password))) password = false;
        return target_from_control(std::move(under->first), password);
    }

    void buttons() {
        for (size_t i = 0; i < std::size(kButtons); ++i) {
            const auto [vk, button] = kButtons[i];
            const bool down = desktop_.key_down(vk);
            const bool pressed = down && !buttons_down_[i];
            // Stored before the target is looked up, so a press that lands outside the app is used
            // up and not tried again while the button stays down.
            buttons_down_[i] = down;
            if (!pressed) continue;
            const auto [x, y] = desktop_.cursor();
            auto target = target_at(x, y);
            if (!target) continue;
            if (!first_title_ && !trimmed(target->window).empty()) first_title_ = trimmed(target->window);
            flush_typing();
            const auto now = Clock::now();
            // With a limit of 500 ms, a click at (100, 100) and one at (106, 97) 300 ms later
            // become one event with count 2; 9 pixels apart on either axis they stay two. The
            // subtraction is done in 64 bits so that extreme coordinates cannot overflow.
            if (last_click_ && last_click_->button == button && now - last_click_->at <= double_click_ &&
                std::abs(int64_t(x) - last_click_->x) <= 8 && std::abs(int64_t(y) - last_click_->y) <= 8 &&
                last_click_->index < events_.size())
                if (auto* click = std::get_if<RecordedEvent::Click>(&events_[last_click_->index].value)) {
                    ++click->count;
                    io_.err << "[record] click x" << click->count << " (" << button_word(button) << ") on "
                            << click->target.role << " " << json_quote(click->target.name) << "\n";
                    // last_click_ is left as it was, so a third click is measured from the first
                    // one as well.
                    continue;
                }
            // Logged before the push, which moves the target away.
            io_.err << "[record] click (" << button_word(button) << ") on " << target->role << " "
                    << json_quote(target->name) << "\n";
            events_.push_back({RecordedEvent::Click{std::move(*target), 1, button}});
            last_click_ = LastClick{x, y, now, button, events_.size() - 1};
        }
    }

    void focused_field(const WindowFacts& front, bool typing_down) {
        const pd::Automation& a = client_.automation;
        UiaElement element;
        // Without an answer about the focus the pending entry stays; only a focus known to be
        // outside an edit field ends it.
        if (pd::failed(a.focused_element(element))) return;
        ControlInfo info = describe_control(client_, element, front);
        if (canonical_role(info.role) != "edit") {
            flush_typing();
            return;
        }
        bool password = false;
        if (pd::failed(a.is_password(element, password))) password = false;
        RecordedTarget target = target_from_control(std::move(info), password);
        const bool secret = is_secret_field(target);
        std::string current;
        if (!secret) {
            bool read_only = false;
            if (pd::failed(a.value(element, current, read_only))) current.clear();
        }
        // A different field, or the same one under another window title, starts a new entry. Its
        // current text is taken as the initial one, so content that was already there gives no
        // fill.
        if (!pending_ || pending_->target.role != target.role || pending_->target.name != target.name ||
            pending_->target.automation_id != target.automation_id || pending_->target.window != target.window) {
            flush_typing();
            pending_ = PendingTyping{std::move(target), current, current, false};
            return;
        }
        if (secret) {
            // Only a key that goes down while the field is already pending counts. One still held
            // from the previous field, or from the Tab that led here, does not.
            if (typing_down && !typing_was_down_) pending_->typed = true;
        } else if (current != pending_->text) {
            pending_->text = current;
            // Can turn false again: "ab" edited to "abc" and back to "ab" leaves nothing to
            // record.
            pending_->typed = current != pending_->initial_text;
        }
    }

    void record_press(std::string chord, const std::optional<WindowFacts>& front) {
        io_.err << "[record] press: " << chord << "\n";
        events_.push_back({RecordedEvent::Press{std::move(chord), front ? trimmed(front->title) : std::string()}});
    }

    void named_keys(const std::optional<WindowFacts>& front) {
        const bool control = desktop_.key_down(VK_CONTROL);
        const bool shift = desktop_.key_down(VK_SHIFT);
        const bool alt = desktop_.key_down(VK_MENU);
        for (size_t i = 0; i < std::size(kNamedKeys); ++i) {
            const bool down = desktop_.key_down(kNamedKeys[i].vk);
            const bool pressed = down && !named_down_[i];
            // Updated before the checks below, so a key pressed outside the app is not reported
            // later while it is still held.
            named_down_[i] = down;
            if (!pressed || !front) continue;
            const std::string name = kNamedKeys[i].name;
            std::string chord;
            if (control) chord += "Control+";
            if (alt) chord += "Alt+";
            if (shift) chord += "Shift+";
            chord += name;
            // Plain deleting inside a pending field already shows in the text of its fill.
            if (!control && !alt && pending_ && (name == "Delete" || name == "Backspace")) continue;
            // parse_keys yields a value when the chord does not parse, so a true result means
            // skip.
            if (parse_keys(chord)) continue;
            // These keys usually complete or leave an entry, so the fill has to come before the
            // press.
            if (name == "Tab" || name == "Escape" || name == "Enter") flush_typing();
            record_press(std::move(chord), front);
        }
    }

    void shortcuts(const std::optional<WindowFacts>& front) {
        const bool control = desktop_.key_down(VK_CONTROL);
        const bool shift = desktop_.key_down(VK_SHIFT);
        const bool alt = desktop_.key_down(VK_MENU);
        for (uint32_t vk = 0x41; vk <= 0x5A; ++vk) {
            const size_t i = vk - 0x41;
            // Alt is excluded, which also keeps out AltGr characters, since Windows reports AltGr
            // as Control with Alt. The combination is tracked as a whole: a letter held first
            // counts once Control joins it.
            const bool down = control && !alt && desktop_.key_down(vk);
            const bool pressed = down && !letters_down_[i];
            letters_down_[i] = down;
            if (!pressed || !front) continue;
            const char letter = char('a' + i);
            // In a pending field a paste or a cut shows up as changed text in the fill, so these
            // chords are not recorded, with or without Shift.
            if (pending_ && (letter == 'a' || letter == 'c' || letter == 'v' || letter == 'x')) continue;
            // Key 0x53 has index 18 and letter 's'; with Shift held the chord is
            // "Control+Shift+s".
            std::string chord = std::string(shift ? "Control+Shift+" : "Control+") + letter;
            if (parse_keys(chord)) continue;
            flush_typing();
            record_press(std::move(chord), front);
        }
    }

    pd::Desktop& desktop_;
    UiaClient& client_;
    std::optional<std::string> filter_;
    const ToolIo& io_;
    Clock::duration double_click_;
    std::vector<RecordedEvent> events_;
    std::optional<PendingTyping> pending_;
    // last_title_ detects a switch, while first_title_ is set once and names the app when no app
    // option was given.
    std::optional<std::string> last_title_;
    std::optional<std::string> first_title_;
    bool buttons_down_[3] = {};
    bool named_down_[std::size(kNamedKeys)] = {};
    bool letters_down_[26] = {};
    bool typing_was_down_ = false;
    std::optional<LastClick> last_click_;
};

}  // namespace

int run_desktop_recorder(pd::Desktop& desktop, const RecorderOptions& options,
                         const std::optional<platform::Path>& out, const ToolIo& io) {
    DesktopToolStart started(desktop, io.err, recorder_ctrl_handler);
    std::optional<UiaClient> client = start_tool_automation(desktop, io);
    if (!client) return 1;
    const std::string app = trimmed(options.app);
    std::optional<std::string> filter;
    if (!app.empty()) filter = app;
    if (filter)
        io.err << "Recording desktop actions in " << app
               << ". Interact with the app; press Ctrl-C to stop and generate Test TOML.\n";
    else
        io.err << "Recording desktop actions in the foreground app. Interact with the app; press Ctrl-C to stop and "
                  "generate Test TOML.\n";
    io.err.flush();

    Recorder recorder(desktop, *client, filter, io);
    // The flag is read between passes, so a pass that has begun always runs to its end.
    while (!tool_stop_flag().load()) {
        recorder.pass();
        io.err.flush();
        pause_between_passes(io, std::chrono::milliseconds(25));
    }
    // Text in the field that still has the focus at the stop exists only as the pending entry and
    // would be lost without this.
    recorder.flush_typing();
    // The app option wins, then the first title seen. If both are blank, the renderer looks
    // through the events for a window text.
    const std::string document_app = !app.empty() ? app : recorder.first_title().value_or(options.app);
    const std::string document = render_recorded_test(document_app, options.name, options.owner, recorder.events());
    // The document is the only thing written to the output stream; progress goes to the error
    // stream, so the output can be piped.
    if (!out) {
        io.out << document;
        io.out.flush();
        return 0;
    }
    {
        if (const auto wrote = platform::write_plain_file(*out, document); !wrote.ok()) {
            io.err << "error: writing " << out->string() << ": " << wrote.error().text() << "\n";
            io.err.flush();
            return 1;
        }
    }
    io.err << "Wrote recorded Test TOML (" << recorder.events().size() << " events) to " << out->string() << "\n";
    io.err.flush();
    return 0;
}

int run_desktop_recorder(const RecorderOptions& options, const std::optional<platform::Path>& out) {
    return with_session_desktop(
        [&](pd::Desktop& desktop, const ToolIo& io) { return run_desktop_recorder(desktop, options, out, io); });
}

}  // namespace mendrel::desktop
