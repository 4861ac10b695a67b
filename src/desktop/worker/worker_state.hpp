#pragma once
// The desktop worker's state for the current test, held by its request loop
// and handed to every request: the app it opened and its windows, the
// dismiss rules, the UI Automation client with its element table, the SAP
// element table and the app profiles.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "desktop/profiles.hpp"
#include "desktop/records.hpp"
#include "platform/desktop/sim_desktop.hpp"
#include "platform/desktop/uia.hpp"

namespace mendrel::desktop {

using WindowHandle = platform::desktop::WindowHandle;
using platform::desktop::UiaElement;

// One handed-out element: a control under a top-level window, or a text
// that OCR found in a window.
struct ControlEntry {
    WindowHandle window = 0;
    UiaElement element;
};
struct OcrTextEntry {
    WindowHandle window = 0;
    Rect rect;
};
struct ElementEntry {
    using Control = ControlEntry;
    using OcrText = OcrTextEntry;
    std::variant<Control, OcrText> value;
};

struct UiaClient {
    platform::desktop::Automation automation;
    std::unordered_map<uint32_t, ElementEntry> elements;
    uint32_t next_id = 1;
};

// What `open` and `start_app` started.
struct LaunchFacts {
    std::string name;          // the app name as asked
    std::string display_name;  // shown in the tray and the start report
    std::string program;       // path of the executable
    std::vector<std::string> args;
    std::optional<std::string> working_dir;
    std::optional<AppProfile> profile;
};

struct CurrentApp {
    LaunchFacts facts;
    std::string title;
};

// The SAP elements that `find` handed out: id (top bit set) to the
// element's SAP id and the title of the window it was found in.
struct SapRegistry {
    struct Entry {
        std::string sap_id;
        std::string window_title;
    };
    std::unordered_map<uint32_t, Entry> entries;
    uint32_t next = 0;

    void clear() {
        entries.clear();
        next = 0;
    }
};

struct WorkerState {
    std::optional<WindowHandle> main_window;
    std::optional<WindowHandle> last_window;
    std::optional<CurrentApp> current_app;
    std::optional<uint32_t> app_pid;  // set when the worker started the process
    std::vector<DismissRule> dismiss_rules;
    UiaClient uia;
    SapRegistry sap;
    ProfileMap profiles;

    platform::desktop::SimDesktop& desktop() const { return uia.automation.desktop(); }
};

}  // namespace mendrel::desktop
