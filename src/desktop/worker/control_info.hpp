#pragma once
// What the desktop authoring tools (the control spy and the recorder) know
// of one control, the selector they propose for it and its one-line text,
// the spy's report and panel, the app filter, the stop flag their console
// handlers set, the recorder's target of an event with its secret-field
// test, and the release of the spy's highlight frame.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/query.hpp"

namespace mendrel::desktop {

// The nearest named container around a control.
struct ControlContainer {
    std::string role;
    std::string name;
    std::string automation_id;
    bool operator==(const ControlContainer&) const = default;
};
// Role, name and automation id byte-equal.
bool container_eq(const ControlContainer& a, const ControlContainer& b);

struct ControlInfo {
    std::string role;
    std::string name;
    std::string automation_id;
    std::string class_name;
    std::string window;  // the title of the control's top-level window
    std::vector<std::string> patterns;
    std::optional<ControlContainer> container;
    std::optional<std::string> value;
    std::optional<std::string> source;  // "SAP GUI Scripting" for SAP controls
    std::optional<bool> enabled;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Whether the spy shows `a` and `b` as the same control: everything but the
// bounds.
bool same_control(const ControlInfo& a, const ControlInfo& b);

// None for a password control, an absent or a blank text; else the text
// trimmed, cut to 120 characters followed by "…" when longer.
std::optional<std::string> shorten_value(const std::optional<std::string>& text, bool password);

// The query the tools propose: trimmed role, name and automation id (each
// when not blank), the class only without name and id; with `with_within`,
// a `within` of the container's role, name and id (none when its name and
// id are blank).
Query query_for_control(const ControlInfo& info, bool with_within);

// "{ role: "button", name: "OK", within: { ... } }"; "{}" for no member.
std::string render_query(const Query& query);

// The spy's uniqueness line for a match count.
std::string uniqueness_hint(size_t matches, bool has_automation_id, bool has_within);

struct SpyReport {
    std::string selector_text;
    std::string hint;
    Query query;
    size_t matches = 0;
};
SpyReport build_spy_report(const ControlInfo& info, size_t plain, bool has_within_count, size_t within);
std::string format_spy_panel(const ControlInfo& info, const SpyReport& report);

// Whether a window (its title and program image path) belongs to the app
// the tool was started for; every window without a filter.
bool window_matches_target(const std::optional<std::string>& filter, std::string_view title,
                           std::string_view process_path);

// The text as a TOML basic string, which is also a JSON string literal and
// a JavaScript string literal: quote, backslash and every control character
// (U+007F and the C1 controls included) escaped, all else copied. The one
// TOML string writer, so that a recorded test reads back as written.
std::string json_quote(std::string_view text);

// ---- The console handlers of the spy and the recorder.

// Set by the console handler; the tool's loop reads it at the top of each
// pass.
std::atomic<bool>& tool_stop_flag();
// For any console event: sets the stop flag and answers TRUE (handled), so
// the process goes on to finish its work.
int spy_ctrl_handler(uint32_t event_type);
int recorder_ctrl_handler(uint32_t event_type);

// ---- The recorder's target of an event.

struct RecordedTarget {
    std::string role;
    std::string name;
    std::string automation_id;
    std::string class_name;
    std::string window;
    std::optional<ControlContainer> container;
    bool password = false;
    bool operator==(const RecordedTarget&) const = default;
};

// Keeps what an event needs of the control (consumed).
RecordedTarget target_from_control(ControlInfo&& info, bool password);
// A password control, a SAP password field, or an edit whose name or
// automation id names a password, a PIN, a one-time code or a token.
bool is_secret_field(const RecordedTarget& target);

// ---- The spy's highlight: four bars (top, bottom, left, right) and the
// brush that paints them; any handle may be null. Releasing destroys the
// windows that exist, in that order, then deletes the brush.
struct HighlightOverlay {
    using Handle = uint64_t;
    Handle bars[4] = {0, 0, 0, 0};
    Handle brush = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;  // the rectangle last framed
    bool shown = false;
    std::function<void(Handle)> destroy_window;
    std::function<void(Handle)> delete_object;

    HighlightOverlay() = default;
    HighlightOverlay(const HighlightOverlay&) = delete;
    HighlightOverlay& operator=(const HighlightOverlay&) = delete;
    ~HighlightOverlay() { release(); }
    void release();

private:
    bool released_ = false;
};

}  // namespace mendrel::desktop
