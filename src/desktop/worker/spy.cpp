#include "desktop/worker/spy.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

#include "core/error.hpp"
#include "platform/signals.hpp"
#include "core/text.hpp"
#include "desktop/ui/query_eval.hpp"
#include "desktop/worker/sap.hpp"
#include "platform/simulated_desktop/open_desktop.hpp"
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

constexpr std::string_view kContainerRoles[] = {"tab",   "pane",   "menu",     "list",    "tree",
                                                "group", "table",  "window",   "custom",  "tabitem",
                                                "toolbar", "menubar", "datagrid", "document"};

std::string role_of(const pd::Automation& a, const UiaElement& e) {
    int type = 0;
    if (pd::failed(a.control_type(e, type))) return "unknown";
    auto role = pd::role_of_control_type(type);
    return role ? std::string(*role) : "unknown";
}

std::string text_or_empty(pd::HRESULT (pd::Automation::*read)(const UiaElement&, std::string&) const,
                          const pd::Automation& a, const UiaElement& e) {
    std::string out;
    if (pd::failed((a.*read)(e, out))) return {};
    return trimmed(out);
}

std::optional<ControlContainer> nearest_container(const pd::Automation& a, const UiaElement& element,
                                                  const std::string& window_title) {
    std::optional<UiaElement> at;
    if (pd::failed(a.parent(element, at))) return std::nullopt;
    const std::string title = ascii_lower(trimmed(window_title));
    for (int n = 0; n < 12 && at; ++n) {
        const UiaElement current = *at;
        const std::string role = role_of(a, current);
        if (std::find(std::begin(kContainerRoles), std::end(kContainerRoles), role) != std::end(kContainerRoles)) {
            std::string name;
            std::string id;
            if (pd::failed(a.name(current, name)) || pd::failed(a.automation_id(current, id))) return std::nullopt;
            name = trimmed(name);
            id = trimmed(id);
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
        if (overlay.shown) desktop.hide_highlight();
        overlay.shown = false;
    }
    void show(int32_t x, int32_t y, int32_t w, int32_t h) {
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

extern "C" void tool_signal(int signal) {
    if (auto handler = g_handler.load()) handler(uint32_t(signal));
}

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

ControlInfo describe_control(const UiaClient& client, const UiaElement& element, const WindowFacts& window) {
    const pd::Automation& a = client.automation;
    ControlInfo info;
    info.role = role_of(a, element);
    info.name = text_or_empty(&pd::Automation::name, a, element);
    if (info.name.empty() && is_item_role(info.role))
        info.name = trimmed(collect_element_text(client, element, 0).value_or(""));
    info.automation_id = text_or_empty(&pd::Automation::automation_id, a, element);
    info.class_name = text_or_empty(&pd::Automation::class_name, a, element);
    if (bool enabled = true; !pd::failed(a.is_enabled(element, enabled))) info.enabled = enabled;
    bool password = false;
    if (pd::failed(a.is_password(element, password))) password = false;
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

struct DesktopToolStart::Saved {
    std::optional<platform::StopSignalsHandled> handled;
};

DesktopToolStart::DesktopToolStart(pd::Desktop& desktop, std::ostream& err, int (*handler)(uint32_t))
    : saved_(std::make_unique<Saved>()) {
    if (desktop.class_window_exists("MendrelDesktopWorker"))
        err << "warning: this session runs desktop tests (the Mendrel tray icon): choose \"Pause tests on this "
               "desktop\" there first: your mouse and keyboard end a test that runs meanwhile, and desktop record "
               "would record its input\n";
    tool_stop_flag().store(false);
    g_handler.store(handler);
    saved_->handled.emplace(tool_signal);
}

DesktopToolStart::~DesktopToolStart() {
    saved_->handled.reset();
    g_handler.store(nullptr);
}

int run_control_spy(pd::Desktop& desktop, const std::optional<std::string>& app, uint64_t interval_ms,
                    const ToolIo& io) {
    DesktopToolStart started(desktop, io.err, spy_ctrl_handler);
    auto created = init_ui_automation(desktop);
    if (auto* message = std::get_if<std::string>(&created)) {
        io.err << "error: initializing UI Automation: " << *message << "\n";
        io.err.flush();
        return 1;
    }
    UiaClient client = std::move(std::get<UiaClient>(created));
    Frame frame{desktop, {}};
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

    std::optional<Hovered> current;
    bool frozen = false;
    bool c_was_down = false;
    bool escape_was_down = false;
    while (!tool_stop_flag().load()) {
        // 1. The messages of the highlight windows; on this desktop, what
        // happened since the last pass.
        desktop.refresh();
        bool pass_over = false;
        // 2. Ctrl+Shift+C.
        if (desktop.key_down(VK_CONTROL) && desktop.key_down(VK_SHIFT)) {
            const bool c_down = desktop.key_down(VK_C);
            const bool pressed = c_down && !c_was_down;
            c_was_down = c_down;
            if (pressed) {
                if (frozen) {
                    io.err << "Resumed live spy.\n";
                    frozen = false;
                } else if (!current) {
                    io.err << "No control selected yet \u2014 hover over a control first.\n";
                } else {
                    const std::string& text = current->report.selector_text;
                    if (const int busy = desktop.open_clipboard(); busy != 0) {
                        io.err << "warning: could not copy to clipboard (OpenClipboard failed: "
                               << platform::os_error_text(busy) << "); selector frozen: " << text << "\n";
                    } else {
                        desktop.empty_clipboard();
                        desktop.set_clipboard_text(text);
                        io.out << "Copied to clipboard (frozen \u2014 press Ctrl+Shift+C or Esc to resume): " << text
                               << "\n";
                    }
                    frozen = true;
                }
            }
        } else {
            c_was_down = false;
        }
        // 3. Escape.
        const bool escape_down = desktop.key_down(VK_ESCAPE);
        if (escape_down && !escape_was_down && frozen) {
            io.err << "Resumed live spy.\n";
            frozen = false;
        }
        escape_was_down = escape_down;
        if (frozen) pass_over = true;

        // 4. Hover.
        if (!pass_over) {
            const auto [x, y] = desktop.cursor();
            std::optional<Hovered> hovered;
            bool decided = false;
            if (auto root = desktop.window_at(x, y))
                if (auto facts = describe_window(desktop, *root)) {
                    if (!window_matches_target(app, facts->title, facts->process_path)) {
                        decided = true;
                    } else if (is_sap_session_window(facts->class_name, facts->process_path)) {
                        if (auto hit = sap_element_under_cursor(desktop, x, y)) {
                            SpyReport report =
                                build_spy_report(hit->info, hit->matches, hit->has_container, hit->matches_within);
                            hovered = Hovered{std::move(hit->info), std::move(report)};
                            decided = true;
                        }
                    }
                }
            if (!decided)
                if (auto under = control_under_point(client, x, y);
                    under && window_matches_target(app, under->second.title, under->second.process_path)) {
                    const ControlInfo& info = under->first;
                    const size_t plain = count_matches(client, under->second, query_for_control(info, false));
                    const bool with_within = info.container.has_value();
                    const size_t within = with_within ? count_matches(client, under->second, query_for_control(info, true)) : 0;
                    SpyReport report = build_spy_report(info, plain, with_within, within);
                    hovered = Hovered{std::move(under->first), std::move(report)};
                }
            // 5. Show.
            if (hovered) frame.show(hovered->info.x, hovered->info.y, hovered->info.width, hovered->info.height);
            else frame.hide();
            if (hovered && !(current && same_control(current->info, hovered->info))) {
                io.out << "---\n" << format_spy_panel(hovered->info, hovered->report) << "\n";
                current = std::move(hovered);
            }
        }
        io.out.flush();
        io.err.flush();
        // 6.
        if (io.sleep) io.sleep(std::chrono::milliseconds(interval));
        else std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
    frame.hide();
    frame.overlay.release();
    io.err << "Spy stopped.\n";
    io.err.flush();
    return 0;
}

int run_control_spy(const std::optional<std::string>& app, uint64_t interval_ms) {
    try {
        const auto desktop_ptr = pd::open_desktop();
        pd::Desktop& desktop = *desktop_ptr;
        desktop.follow_session_programs();
        desktop.refresh();
        return run_control_spy(desktop, app, interval_ms, ToolIo{std::cout, std::cerr, nullptr});
    } catch (const Error& e) {
        std::cerr << "error: initializing UI Automation: " << e.display() << "\n";
        return 1;
    }
}

}  // namespace mendrel::desktop
