#pragma once
// What the desktop authoring tools (the control spy and the recorder) know
// of one control, the selector they propose for it, and the recorder's and
// spy's small support pieces: the stop flag its console handler sets, the
// field a fill step keeps, the flush of a pending field into a recorded
// fill step, and the release of the spy's highlight frame.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/query.hpp"

namespace mendrel::desktop {

// The labelled container around a control.
struct ControlContainer {
    std::string role;
    std::string label;
    std::string id;
    bool operator==(const ControlContainer&) const = default;
};

struct ControlInfo {
    std::string role;
    std::string name;
    std::string automation_id;
    std::string class_name;
    std::string window;
    std::vector<std::string> patterns;
    std::optional<ControlContainer> container;
    std::optional<std::string> value;
    std::string framework;
    bool enabled = true;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// None for a password or a blank text; else the text trimmed, cut to 120
// characters followed by "…" when longer.
std::optional<std::string> value_preview(std::string_view text, bool password);

// The query the spy proposes: trimmed role, name and automation id (each
// when not blank), the class only without name and id; with the container,
// a `within` of its role, label and id (none when label and id are blank).
Query selector_for_control(const ControlInfo& info, bool with_container);

// The recorder.

// Set to 1 by the console handler; the recorder loop polls it.
std::atomic<uint8_t>& recorder_stop_flag();
// The console control handler: sets the stop flag, answers TRUE (handled).
int recorder_ctrl_handler(uint32_t event_type);

struct FieldDescription {
    std::string role;
    std::string name;
    std::string automation_id;
    std::string class_name;
    std::string window;
    std::optional<ControlContainer> container;
    bool password = false;
    bool operator==(const FieldDescription&) const = default;
};

struct PendingField {
    FieldDescription field;
    std::string initial_text;  // as read when the field was taken up
    std::string latest_text;
    bool changed = false;
};

struct RecordedStep {
    // A fill step: the field and its value (empty for a secret field).
    FieldDescription field;
    std::string value;
    bool operator==(const RecordedStep&) const = default;
};

FieldDescription pending_field(ControlInfo&& info, bool password);
bool is_secret_field(const FieldDescription& field);
// Appends at most one fill step for the pending field (taken out), writing
// its "[record] fill ..." line to `err` first.
void flush_pending_fill(std::optional<PendingField>& pending, std::vector<RecordedStep>& steps, std::ostream& err);

// The spy's highlight: four bars (top, bottom, left, right) and the brush
// that paints them; any handle may be null. Releasing destroys the windows
// that exist, in that order, then deletes the brush.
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
