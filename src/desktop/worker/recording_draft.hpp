#pragma once
// The recorder's events and the Test document draft in TOML that they
// become: the envelope, metadata, a 60 s timeout, the app to open and a
// script of steps, clicks, fills and presses.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "desktop/query.hpp"
#include "desktop/worker/control_info.hpp"

namespace mendrel::desktop {

enum class RecordedButton { left, right, middle };
const char* button_word(RecordedButton b);

struct RecordedEvent {
    struct WindowSwitch {
        std::string title;
    };
    struct Click {
        RecordedTarget target;
        uint32_t count = 1;
        RecordedButton button = RecordedButton::left;
    };
    struct Fill {
        RecordedTarget target;
        std::string text;  // empty for a secret field
    };
    struct Press {
        std::string keys;
        std::string window;
    };
    std::variant<WindowSwitch, Click, Fill, Press> value;
};

// Role equal ignoring ASCII case; trimmed texts byte-equal; containers
// both absent or equal.
bool same_target(const RecordedTarget& a, const RecordedTarget& b);
// The events without blank or repeated window switches, the click that
// only put the cursor into a filled field, fills of one field in a row
// merged (the last text wins), and chords that do not parse.
std::vector<RecordedEvent> normalize_events(const std::vector<RecordedEvent>& events);
Query query_for_target(const RecordedTarget& target);
// Appends an "app.step(...)" line for a window title that differs from the
// last step's (names slugged, cut to 48 bytes, made unique).
void emit_step(std::optional<std::string>& last_title, std::set<std::string>& used, const std::string& title,
               std::vector<std::string>& lines);
// The whole document, ending with a newline.
std::string render_recorded_test(const std::string& app, const std::string& name, const std::string& owner,
                                 const std::vector<RecordedEvent>& events);

}  // namespace mendrel::desktop
