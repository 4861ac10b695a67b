#pragma once
// The simulated desktop's description: the JSON file named by
// MENDREL_SIM_DESKTOP (else desktop.json in system_root()). It says which
// sessions exist, the monitors, the programs (by path) with the windows each
// shows and their control trees, and the faults to inject:
//
//   {"sessions": [{"id": 1, "user": "alice", "state": "active", "locked": false}],
//    "input_desktop": "Default",
//    "monitors": [{"x": 0, "y": 0, "width": 1920, "height": 1080, "dpi": 96}],
//    "programs": {"C:/apps/calc.exe": {"windows": [
//        {"title": "Calculator", "class": "CalcFrame", "x": 100, "y": 100,
//         "width": 400, "height": 300, "color": "#f0f0f0",
//         "controls": [{"role": "button", "name": "OK", "id": "ok",
//                       "x": 10, "y": 10, "width": 80, "height": 24,
//                       "invoke": {"set_name": "Done"}}]}]}},
//    "faults": {"automation_unavailable": false, "hang": "find", "exit_at": 5,
//               "capture_fails": false, "ocr_fails": false,
//               "input_blocked": false, "gone_after_find": false,
//               "moving": "OK"},
//    "sap": {...},
//    "packaged_apps": [{"name": "Photos", "id": "Microsoft.Photos_8wekyb3d8bbwe!App",
//                       "args": ["--x"]}],
//    "file_descriptions": {"C:/apps/calc.exe": "Calculator"}}
//
// The "sap" member describes SAP GUI Scripting (see sap_model.hpp).
// Control coordinates are relative to their window's top-left corner.
// Without a description the desktop is empty: session MENDREL_SIM_SESSION
// (else 1), active and unlocked, input desktop "Default", one 1920x1080
// monitor at (0, 0) of 96 DPI, no programs.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/simulated_desktop/sap_model.hpp"

namespace mendrel::platform::desktop {

struct SimRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const SimRect&) const = default;
    bool contains(int32_t px, int32_t py) const {
        return px >= x && py >= y && int64_t(px) < int64_t(x) + width && int64_t(py) < int64_t(y) + height;
    }
};

// What invoking (or clicking) a control changes.
struct SimEffect {
    std::optional<std::string> set_name;         // the control's new name
    std::optional<std::string> open_window;      // the title of a window of the program to show
    bool close_window = false;                   // closes the control's window
    bool toggle_dropdown = false;                // opens or closes the combobox it lies in
};

// The Scroll pattern of a control: the percentages (-1: that axis does not
// scroll), the view sizes in percent and which axes scroll. In the
// description: "scroll": {"vertical": 0, "vertical_view": 50,
// "vertically": true, "horizontal": -1, "horizontal_view": 100,
// "horizontally": false, "fails": false}; `fails` makes SetScrollPercent
// fail. Lists, trees, grids, tables, panes and comboboxes have a vertical
// one (nothing to scroll: view 100) unless the description gives "scroll"
// (an object, or false for none).
struct SimScroll {
    double horizontal = -1;
    double vertical = 0;
    double horizontal_view = 100;
    double vertical_view = 100;
    bool horizontally = false;
    bool vertically = true;
    bool fails = false;
};

struct SimControl {
    std::string role;  // a role name: button, edit, checkbox, list, listitem, combobox, text, ...
    std::string name;
    std::string automation_id;
    std::string class_name;
    std::optional<std::string> value;  // Value pattern when present
    SimRect bounds;                     // relative to the window
    bool enabled = true;
    bool offscreen = false;
    bool read_only = false;
    bool password = false;
    bool focusable = true;
    // Toggle pattern: "on", "off" or "mixed"; `toggle_sticks` false makes a
    // toggle that springs back; `toggle_unreadable` one whose state cannot
    // be read.
    std::optional<std::string> toggle;
    bool toggle_sticks = true;
    bool toggle_unreadable = false;
    // SelectionItem pattern for items; `selection_unreadable` when the
    // state cannot be read.
    std::optional<bool> selected;
    bool selection_unreadable = false;
    bool multiple = false;             // a list that keeps several selected (CanSelectMultiple)
    // The accessibility state bits of the LegacyIAccessible pattern
    // ("legacy_state"); none: the provider reports no state.
    std::optional<uint32_t> legacy_state;
    // A control with a window of its own ("style": its GWL_STYLE bits);
    // none: a windowless element.
    std::optional<uint32_t> window_style;
    // ItemContainer pattern ("item_container"): items found by name, also
    // those not created yet ("virtualized": true, absent from the tree
    // until their VirtualizedItem pattern realises them).
    bool item_container = false;
    bool virtualized = false;
    // A combobox's drop-down, open or closed (its items are off screen
    // while closed), and the ExpandCollapse pattern over it unless
    // "expand_pattern" is false; "expand_fails" makes Expand fail.
    std::optional<bool> expanded;
    bool expand_pattern = true;
    bool expand_fails = false;
    bool invokable = false;            // Invoke pattern
    std::optional<SimScroll> scroll;   // Scroll pattern
    bool scroll_item = false;          // ScrollItem pattern: ScrollIntoView brings it on screen
                                       // (items of lists, trees and grids unless "scroll_item": false)
    SimEffect effect;
    std::vector<SimControl> children;
};

struct SimWindowSpec {
    std::string title;
    std::string class_name;
    SimRect bounds;
    uint32_t color = 0xF0F0F0;  // 0xRRGGBB
    bool shown = true;          // false: shown only when a control opens it
    bool minimized = false;
    bool topmost = false;  // stays in front of every other window
    // While it has the input, other windows raised are not given it
    // (SetForegroundWindow refused, as the foreground lock does).
    bool keeps_foreground = false;
    // The keyboard layout of the window's thread (none: the session's when
    // it shows); `keeps_layout` makes it ignore a layout change request.
    std::optional<uint32_t> layout;
    bool keeps_layout = false;
    // ---- Applications ----
    bool ignores_close = false;  // WM_CLOSE leaves it open
    // ---- end of applications ----
    std::vector<SimControl> controls;
};

struct SimProgram {
    std::string app_id;
    std::vector<SimWindowSpec> windows;
};

struct SimMonitor {
    SimRect bounds;
    uint32_t dpi = 96;
};

struct SimSession {
    uint32_t id = 0;
    std::string user;
    std::string domain;
    std::string state = "active";  // "active", "connected", "disconnected", other
    bool locked = false;
};

struct SimFaults {
    bool automation_unavailable = false;
    std::optional<std::string> hang;  // the operation word that never answers
    std::optional<uint64_t> exit_at;  // the worker exits on reading request N (1-based)
    bool capture_fails = false;
    bool ocr_fails = false;
    bool input_blocked = false;
    bool gone_after_find = false;
    std::optional<std::string> moving;  // name of a control whose rectangle keeps moving
};

// ---- The session's input state (clipboard, keys, keyboard layouts): what
// the desktop cleanup puts back. In the description:
//   "input": {"clipboard": true, "clipboard_held": false,
//             "history": true, "history_fails": false,
//             "held": [160, 1], "locks": 1,
//             "layouts": ["04090409", "04070407"], "layout": "04070407",
//             "default_layout": "04090409", "layout_sticks": false,
//             "work_area": {"x": 0, "y": 0, "width": 1920, "height": 1040}}
// `held` are virtual keys and mouse buttons (1, 2, 4, 5, 6) down; `locks`
// the lock keys on (1 Caps Lock, 2 Num Lock, 4 Scroll Lock); `layouts` the
// loaded keyboard layouts (hexadecimal), `layout` the session's (what a new
// thread gets; default: the first loaded), `default_layout` the account's
// default input layout (absent: unknown); `layout_sticks` makes activating
// another layout fail (`text_services_fail`: the text services cannot
// even be asked); `clipboard_held` another program keeping the
// clipboard open; `work_area` defaults to the first monitor.
struct SimInput {
    bool clipboard = false;
    bool clipboard_held = false;
    bool history = false;
    bool history_fails = false;
    std::vector<uint32_t> held;
    uint32_t locks = 0;
    std::vector<uint32_t> layouts{0x04090409};
    std::optional<uint32_t> layout;
    std::optional<uint32_t> default_layout;
    bool layout_sticks = false;
    bool text_services_fail = false;  // the input profile manager cannot be had
    uint32_t double_click_ms = 500;   // the double-click time
    std::optional<SimRect> work_area;
};
// ---- end of the session's input state
// ---- Applications (installed apps, launching) ----
// A packaged app as the shell's Applications folder shows it: its display
// name and its parsing name (package family name, "!", application id).
// Activating it starts the described program whose `app_id` is that id,
// with `args`.
struct SimPackagedApp {
    std::string name;
    std::string id;
    std::vector<std::string> args;
};
// ---- end of applications ----

struct Description {
    std::vector<SimSession> sessions;
    std::string input_desktop = "Default";
    std::vector<SimMonitor> monitors;
    std::map<std::string, SimProgram> programs;
    SimFaults faults;
    // SAP GUI Scripting (platform/simulated_desktop/sap_model.hpp).
    SimSap sap;
    SimInput input;
    // ---- Applications ----
    std::vector<SimPackagedApp> packaged_apps;
    // The FileDescription of a program file's version resource, by path.
    std::map<std::string, std::string> file_descriptions;
    // ---- end of applications ----
    bool described = false;  // false: the empty desktop
};

// $MENDREL_SIM_DESKTOP, else desktop.json in system_root().
std::filesystem::path description_path();

// The session this process belongs to: $MENDREL_SIM_SESSION, else 1.
uint32_t own_session();

// Reads the description at `path`; a missing file is the empty desktop.
// Throws mendrel::Error "{message} at line L column C" for bad JSON or a
// field of the wrong type.
Description load_description(const std::filesystem::path& path);

// The session record of `id`: the described one, or for the empty desktop
// an active, unlocked one of the current user.
SimSession session_of(const Description& d, uint32_t id);

// The virtual screen: the bounding rectangle of all monitors.
SimRect virtual_screen(const Description& d);

}  // namespace mendrel::platform::desktop
