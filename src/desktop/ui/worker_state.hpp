#pragma once
// The desktop worker's state, held by its request loop and handed to every
// request: the app it opened, its windows and its job, the dismiss rules,
// the UI Automation client with its element table, the SAP element table,
// the app profiles and what the cleanup keeps from one `clean` to the next.
// Only the request thread reaches it: nothing in it takes a lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "desktop/ui/start_target.hpp"
#include "desktop/profiles.hpp"
#include "desktop/worker_records.hpp"
#include "platform/job.hpp"
#include "platform/path.hpp"
#include "platform/simulated_desktop/desktop.hpp"
#include "platform/simulated_desktop/uia.hpp"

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

// The worker's open application: at most one at a time.
struct AppState {
    std::optional<WindowHandle> launched_window;  // the window the start settled on
    std::optional<WindowHandle> last_window;      // last brought forward or reported
    std::optional<StartTarget> app;
    std::optional<uint32_t> process_id;  // the started (or activated) process
    // How the app's waits pass time; none: real sleeps. Tests move their
    // clock instead.
    void (*sleep)(std::chrono::milliseconds) = nullptr;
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

// The job the open app runs in, and what starting and closing apps leave
// for the next cleanup.
struct AppJob {
    std::optional<platform::ProcessJob> job;
    std::vector<std::string> launched_names;  // image names of the programs started since the last cleanup
    std::vector<std::string> ended;           // the processes a closed app's job took with it
    bool layout_check = false;                // set by the cleanup; while false, started apps keep their layout
};

// What the cleanup keeps: the deadline of the one running, the desktop as
// the last complete one left it, and the answers of `is_same_file`.
struct CleanupMemory {
    struct Baseline {
        std::set<std::pair<uint32_t, std::optional<int64_t>>> processes;
        std::set<WindowHandle> windows;
    };
    struct SameFile {
        std::string path;
        uintmax_t size = 0;
        platform::FileTime time;
        bool answer = false;
    };
    std::optional<std::chrono::steady_clock::time_point> deadline;  // none between cleanups
    std::optional<Baseline> baseline;
    std::vector<SameFile> same_files;
};

struct WorkerState {
    AppState apps;
    std::vector<DismissRule> dismiss_rules;
    UiaClient uia;
    SapRegistry sap;
    ProfileMap profiles;
    AppJob job;
    CleanupMemory cleanup;

    platform::desktop::Desktop& desktop() const { return uia.automation.desktop(); }
};

}  // namespace mendrel::desktop
