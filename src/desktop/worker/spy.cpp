/*
 * Polls the mouse cursor, describes the control beneath it, frames it on screen and prints a panel
 * with a selector and how many controls that selector matches. Each pass reads the keys first and
 * then, unless the report is frozen, looks up the control: SAP scripting is asked first in an SAP
 * session window, UI Automation otherwise. The control last reported is kept between passes, so
 * the panel is printed only on a change and the copy key has something to copy. The stop signals
 * must be hooked up before the polling loop starts, because the loop ends only through the stop
 * flag.
 */
#include "desktop/worker/spy.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>

#include "core/error.hpp"
#include "platform/signals.hpp"
#include "core/text.hpp"
#include "desktop/ui/query_eval.hpp"
#include "desktop/worker/sap.hpp"
#include "desktop/worker/tool_session.hpp"
#include "platform/os_error.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

constexpr uint32_t VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_ESCAPE = 0x1B, VK_C = 0x43;

// The pattern table the description probes, in its order.
constexpr std::pair<int, const char*> kPatterns[] = {
    {pd::UIA_InvokePatternId, "Invoke"},
    {pd::UIA_ValuePatternId, "Value"},
    {pd::UIA_TogglePatternId, "Toggle"},
    {pd::UIA_SelectionPatternId, "Selection"},
    {pd::UIA_SelectionItemPatternId, "SelectionItem"},
    {pd::UIA_ExpandCollapsePatternId, "ExpandCollapse"},
    {pd::UIA_ScrollPatternId, "Scroll"},
    {pd::UIA_ScrollItemPatternId, "ScrollItem"},
    {pd::UIA_GridPatternId, "Grid"},
    {pd::UIA_TablePatternId, "Table"},
    {pd::UIA_TextPatternId, "Text"},
    {pd::UIA_LegacyIAccessiblePatternId, "LegacyIAccessible"},
};

// The roles that may narrow a selector to a part of the window; nearest_container passes over
// ancestors of other roles.
constexpr std::string_view kContainerRoles[] = {"tab",   "pane",   "menu",     "list",    "tree",
                                                "group", "table",  "window",   "custom",  "tabitem",
                                                "toolbar", "menubar", "datagrid", "document"};

// A failed read and a control type without a role word both give "unknown", so callers cannot tell
// them apart.
std::string role_of(const pd::Automation& a, const UiaElement& e) {
    int type = 0;
    if (pd::failed(a.control_type(e, type))) return "unknown";
    auto role = pd::role_of_control_type(type);
    return role ? std::string(*role) : "unknown";
}

// Takes the property getter as a member pointer, so name, id and class share one rule: a failed
// read becomes an empty text.
std::string text_or_empty(pd::HRESULT (pd::Automation::*read)(const UiaElement&, std::string&) const,
                          const pd::Automation& a, const UiaElement& e) {
    std::string out;
    if (pd::failed((a.*read)(e, out))) return {};
    return trimmed(out);
}

// Climbs from the parent and returns the first container with a name or an id, since one with
// neither cannot be selected by. For a button in an unnamed pane inside a group named Address, the
// pane is passed over and the group is returned.
std::optional<ControlContainer> nearest_container(const pd::Automation& a, const UiaElement& element,
                                                  const std::string& window_title) {
    std::optional<UiaElement> at;
    if (pd::failed(a.parent(element, at))) return std::nullopt;
    const std::string title = ascii_lower(trimmed(window_title));
    // At most 12 ancestors are examined, which bounds the number of calls per hovered control in
    // deep trees.
    for (int n = 0; n < 12 && at; ++n) {
        // A copy, because the parent call at the end of the loop writes into the optional that
        // holds this element.
        const UiaElement current = *at;
        const std::string role = role_of(a, current);
        if (std::find(std::begin(kContainerRoles), std::end(kContainerRoles), role) != std::end(kContainerRoles)) {
            std::string name;
            std::string id;
            // A failed read ends the search instead of skipping the ancestor, so a farther
            // container is not passed off as the nearest.
            if (pd::failed(a.name(current, name)) || pd::failed(a.automation_id(current, id))) return std::nullopt;
            name = trimmed(name);
            id = trimmed(id);
            // Reaching the window itself ends the search, as it would narrow nothing. A window
            // element with another name can still be the container.
            if (role == "window" && ascii_lower(name) == title) return std::nullopt;
            if (!name.empty() || !id.empty()) return ControlContainer{role, name, id};
        }
        if (pd::failed(a.parent(current, at))) return std::nullopt;
    }
    return std::nullopt;
}

// The highlight frame on the simulated screen: shown, hidden and moved
// only when its rectangle changes.
struct Frame {
    pd::Desktop& desktop;
    HighlightOverlay overlay;

    void hide() {
        // Called on every pass without a control, so the desktop is only asked when a frame is
        // actually up.
        if (overlay.shown) desktop.hide_highlight();
        overlay.shown = false;
    }
    void show(int32_t x, int32_t y, int32_t w, int32_t h) {
        // A control without area cannot be framed, and leaving the old frame up would point at the
        // wrong control.
        if (w <= 0 || h <= 0) {
            hide();
            return;
        }
        if (overlay.shown && overlay.x == x && overlay.y == y && overlay.width == w && overlay.height == h) return;
        desktop.show_highlight({x, y, w, h});
        overlay.x = x;
        overlay.y = y;
        overlay.width = w;
        overlay.height = h;
        overlay.shown = true;
    }
};

// The running tool's console handler, which the stop signals reach.
std::atomic<int (*)(uint32_t)> g_handler{nullptr};

// Has C linkage because it is installed as a signal handler. With no tool running the pointer is
// null and the signal does nothing here.
extern "C" void tool_signal(int signal) {
    if (auto handler = g_handler.load()) handler(uint32_t(signal));
}

// A failed search counts as 0, the same as a search that finds nothing.
size_t count_matches(const UiaClient& client, const WindowFacts& window, const Query& query) {
    auto found = find_elements(client, {window}, query, 0);
    if (auto* list = std::get_if<std::vector<Candidate>>(&found)) return list->size();
    return 0;
}

struct Hovered {
    ControlInfo info;
    SpyReport report;
};

}  // namespace

// Each property is read on its own, and a failed read leaves that field empty or at its default. A
// control that answers only in part is therefore still described.
ControlInfo describe_control(const UiaClient& client, const UiaElement& element, const WindowFacts& window) {
    const pd::Automation& a = client.automation;
    ControlInfo info;
    info.role = role_of(a, element);
    info.name = text_or_empty(&pd::Automation::name, a, element);
    // Items often have no name of their own, so the text found inside them stands in for it.
    if (info.name.empty() && is_item_role(info.role))
        info.name = trimmed(collect_element_text(client, element, 0).value_or(""));
    info.automation_id = text_or_empty(&pd::Automation::automation_id, a, element);
    info.class_name = text_or_empty(&pd::Automation::class_name, a, element);
    if (bool enabled = true; !pd::failed(a.is_enabled(element, enabled))) info.enabled = enabled;
    bool password = false;
    if (pd::failed(a.is_password(element, password))) password = false;
    // The value of a field that reports itself as a password is not read, so it cannot show up in
    // the panel.
    if (!password) {
        std::string value;
        bool read_only = false;
        if (!pd::failed(a.value(element, value, read_only))) info.value = shorten_value(value, false);
    }
    for (const auto& [id, word] : kPatterns)
        if (bool has = false; !pd::failed(a.has_pattern(element, id, has)) && has) info.patterns.emplace_back(word);
    if (pd::SimRect r; !pd::failed(a.bounding_rect(element, r))) {
        info.x = r.x;
        info.y = r.y;
        info.width = r.width;
        info.height = r.height;
    }
    info.container = nearest_container(a, element, window.title);
    info.window = window.title;
    return info;
}

// The window comes from the element itself, and from the screen point only when the element leads
// to none. Without a window that can be described there is no answer, even if the element was
// found.
std::optional<std::pair<ControlInfo, WindowFacts>> control_under_point(const UiaClient& client, int32_t x, int32_t y) {
    const pd::Automation& a = client.automation;
    UiaElement element;
    if (pd::failed(a.element_from_point(x, y, element))) return std::nullopt;
    std::optional<WindowHandle> top = element_root_window(client, element);
    if (!top) top = a.desktop().window_at(x, y);
    if (!top) return std::nullopt;
    auto facts = describe_window(a.desktop(), *top);
    if (!facts) return std::nullopt;
    ControlInfo info = describe_control(client, element, *facts);
    return std::pair{std::move(info), std::move(*facts)};
}

// Held as an optional so that the destructor can end the signal handling at a chosen moment.
struct DesktopToolStart::Saved {
    std::optional<platform::StopSignalsHandled> handled;
};

DesktopToolStart::DesktopToolStart(pd::Desktop& desktop, std::ostream& err, int (*handler)(uint32_t))
    : saved_(std::make_unique<Saved>()) {
    if (desktop.class_window_exists("MendrelDesktopWorker"))
        err << "warning: this session runs desktop tests (the Mendrel tray icon): choose \"Pause tests on this "
               "desktop\" there first: your mouse and keyboard end a test that runs meanwhile, and desktop record "
               "would record its input\n";
    // A flag left set by an earlier tool in this process would end the new loop before its first
    // pass.
    tool_stop_flag().store(false);
    g_handler.store(handler);
    // Comes last: a signal arriving right after this already finds the cleared flag and the stored
    // handler.
    saved_->handled.emplace(tool_signal);
}

DesktopToolStart::~DesktopToolStart() {
    // The reverse of the constructor: signals are released before the handler they call is
    // cleared.
    saved_->handled.reset();
    g_handler.store(nullptr);
}

namespace {

// One spy session: the control last reported, whether the report is frozen,
// and the keys seen down on the last pass.
class ControlSpy {
public:
    // Desktop, client, app and io are all kept as references, so the caller's objects must outlive
    // the spy.
    ControlSpy(pd::Desktop& desktop, const UiaClient& client, const std::optional<std::string>& app, const ToolIo& io)
        : desktop_(desktop), client_(client), app_(app), io_(io), frame_{desktop, {}} {}

    void pass() {
        // The messages of the highlight windows; on this desktop, what
        // happened since the last pass.
        desktop_.refresh();
        // Keys are handled before the cursor is followed, so a freeze takes effect in the same
        // pass and the copied selector is the one already printed, not that of a control just
        // reached.
        copy_key();
        escape_key();
        if (!frozen_) follow_cursor();
        io_.out.flush();
        io_.err.flush();
    }

    // Call it after the last pass: the frame is taken down first, then the overlay is released.
    void stop() {
        frame_.hide();
        frame_.overlay.release();
    }

private:
    // Ctrl+Shift+C: freezes the report and copies its selector, or resumes.
    void copy_key() {
        // Without both modifiers C counts as up. Holding C and then pressing Ctrl+Shift is thus a
        // fresh press.
        if (!desktop_.key_down(VK_CONTROL) || !desktop_.key_down(VK_SHIFT)) {
            c_was_down_ = false;
            return;
        }
        const bool c_down = desktop_.key_down(VK_C);
        // Only the change from up to down counts, so holding the keys over several passes toggles
        // once instead of flickering between frozen and live.
        const bool pressed = c_down && !c_was_down_;
        c_was_down_ = c_down;
        if (!pressed) return;
        if (frozen_) {
            io_.err << "Resumed live spy.\n";
            frozen_ = false;
        } else if (!current_) {
            io_.err << "No control selected yet \u2014 hover over a control first.\n";
        } else {
            copy_selector(current_->report.selector_text);
            // Set even when the clipboard could not be opened: the warning then shows the
            // selector, and the report stays still to be copied by hand.
            frozen_ = true;
        }
    }

    void copy_selector(const std::string& text) {
        if (const int busy = desktop_.open_clipboard(); busy != 0) {
            io_.err << "warning: could not copy to clipboard (OpenClipboard failed: " << platform::os_error_text(busy)
                    << "); selector frozen: " << text << "\n";
            return;
        }
        desktop_.empty_clipboard();
        desktop_.set_clipboard_text(text);
        io_.out << "Copied to clipboard (frozen \u2014 press Ctrl+Shift+C or Esc to resume): " << text << "\n";
    }

    // Escape resumes a frozen report.
    void escape_key() {
        const bool escape_down = desktop_.key_down(VK_ESCAPE);
        // Reacts to the press alone, and only while frozen; in live mode Escape changes nothing.
        if (escape_down && !escape_was_down_ && frozen_) {
            io_.err << "Resumed live spy.\n";
            frozen_ = false;
        }
        escape_was_down_ = escape_down;
    }

    // The control under the screen point, in a window of the target: an SAP
    // session's own element where that window is one, else UI Automation's.
    std::optional<Hovered> hovered_at(int32_t x, int32_t y) {
        // The window at the point is checked first, so a window of another app is turned away
        // before any element is looked up. If the window cannot be described, UI Automation still
        // gets its try below.
        if (auto root = desktop_.window_at(x, y))
            if (auto facts = describe_window(desktop_, *root)) {
                if (!window_matches_target(app_, facts->title, facts->process_path)) return std::nullopt;
                if (is_sap_session_window(facts->class_name, facts->process_path))
                    if (auto hit = sap_element_under_cursor(desktop_, x, y)) {
                        // The report is built before the next statement moves the info it reads
                        // from.
                        SpyReport report =
                            build_spy_report(hit->info, hit->matches, hit->has_container, hit->matches_within);
                        return Hovered{std::move(hit->info), std::move(report)};
                    }
            }
        auto under = control_under_point(client_, x, y);
        // Checked again because the window reached from the element may be another than the one
        // found at the point.
        if (!under || !window_matches_target(app_, under->second.title, under->second.process_path))
            return std::nullopt;
        const ControlInfo& info = under->first;
        // Counts the matches of the selector alone and, where there is a container, of the
        // selector within it, so that the report can weigh one against the other. Without a
        // container the second search is skipped.
        const size_t plain = count_matches(client_, under->second, query_for_control(info, false));
        const bool with_within = info.container.has_value();
        const size_t within = with_within ? count_matches(client_, under->second, query_for_control(info, true)) : 0;
        SpyReport report = build_spy_report(info, plain, with_within, within);
        return Hovered{std::move(under->first), std::move(report)};
    }

    // Frames the control under the cursor, and reports it when it is
    // another than the last reported.
    void follow_cursor() {
        const auto [x, y] = desktop_.cursor();
        std::optional<Hovered> hovered = hovered_at(x, y);
        // The frame follows on every live pass, even for a control already reported, because that
        // control may have moved.
        if (hovered)
            frame_.show(hovered->info.x, hovered->info.y, hovered->info.width, hovered->info.height);
        else
            frame_.hide();
        // The last reported control is kept while nothing is hovered. Moving from a control to
        // empty desktop and back to it prints its panel once, not twice.
        if (hovered && !(current_ && same_control(current_->info, hovered->info))) {
            io_.out << "---\n" << format_spy_panel(hovered->info, hovered->report) << "\n";
            current_ = std::move(hovered);
        }
    }

    pd::Desktop& desktop_;
    const UiaClient& client_;
    const std::optional<std::string>& app_;
    const ToolIo& io_;
    Frame frame_;
    // Outlives the hover, so the copy key still works after the cursor has left the control.
    std::optional<Hovered> current_;
    bool frozen_ = false;
    bool c_was_down_ = false;
    bool escape_was_down_ = false;
};

}  // namespace

// Returns 1 when UI Automation cannot be started and 0 after a normal stop.
int run_control_spy(pd::Desktop& desktop, const std::optional<std::string>& app, uint64_t interval_ms,
                    const ToolIo& io) {
    // Must live until the end of the function, since its destructor takes the stop signals away
    // from the loop.
    DesktopToolStart started(desktop, io.err, spy_ctrl_handler);
    std::optional<UiaClient> client = start_tool_automation(desktop, io);
    if (!client) return 1;
    // Keeps the polling between 50 and 5000 ms: a request of 10 becomes 50, and one of 10000
    // becomes 5000. The messages below show the clamped value.
    const uint64_t interval = std::clamp<uint64_t>(interval_ms, 50, 5000);
    if (app)
        io.err << "Spying controls in " << *app << " (polling every " << interval
               << " ms). Hover a control; press Ctrl+Shift+C to freeze & copy selector, Esc to resume, Ctrl-C to "
                  "stop.\n";
    else
        io.err << "Spying controls under the cursor (polling every " << interval
               << " ms). Hover a control; press Ctrl+Shift+C to freeze & copy selector, Esc to resume, Ctrl-C to "
                  "stop.\n";
    io.err.flush();

    ControlSpy spy(desktop, *client, app, io);
    // The flag is tested only between passes, so a pass that has begun is completed before the spy
    // stops.
    while (!tool_stop_flag().load()) {
        spy.pass();
        pause_between_passes(io, std::chrono::milliseconds(interval));
    }
    // Takes the frame off the screen before the end is announced.
    spy.stop();
    io.err << "Spy stopped.\n";
    io.err.flush();
    return 0;
}

// The same spy on the session's real desktop, with the desktop and the streams supplied by
// with_session_desktop.
int run_control_spy(const std::optional<std::string>& app, uint64_t interval_ms) {
    return with_session_desktop(
        [&](pd::Desktop& desktop, const ToolIo& io) { return run_control_spy(desktop, app, interval_ms, io); });
}

}  // namespace mendrel::desktop
