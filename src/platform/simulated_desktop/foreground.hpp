#pragma once
// What every program of the user's session sees of the simulated desktop,
// whoever started the programs: the window in front, its process and the
// windows it hosts, the time since the last input, and the calls that fail.
// The desktop worker's own windows live in SimDesktop; this is the session
// as a program such as the usage worker reads it, from the description's
// "foreground" member:
//
//   "foreground": {"program": "C:/Program Files/Google/Chrome/Application/chrome.exe",
//                  "pid": 4242, "window": "New Tab - Google Chrome",
//                  "children": [{"program": "C:/apps/app.exe", "pid": 77}],
//                  "focus": "omnibox", "idle_ms": 0,
//                  "fails": ["last_input", "foreground", "image", "children",
//                            "address_bar", "focus", "value"]}
//
// `window` names one of the program's described windows by title (absent:
// its first); `focus` the automation id of the control holding the keyboard
// focus; `idle_ms` how long ago the last input was; `fails` the calls that
// fail. Without the member no window is in front.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "platform/simulated_desktop/description.hpp"

namespace mendrel::platform::desktop {

struct SimHosted {
    std::string program;
    uint32_t pid = 0;
    bool operator==(const SimHosted&) const = default;
};

struct SimForeground {
    std::string program;
    uint32_t pid = 0;
    std::optional<std::string> window;
    std::vector<SimHosted> children;
    std::optional<std::string> focus;
    uint64_t idle_ms = 0;
    std::set<std::string> fails;
    bool operator==(const SimForeground&) const = default;
};

// The session as its programs see it: the described programs (their
// windows and controls) and what is in front.
struct SessionView {
    Description description;
    std::optional<SimForeground> foreground;
};

// Reads the description at `path`; a missing file is the empty desktop with
// nothing in front. Throws mendrel::Error as load_description does.
SessionView load_session_view(const std::filesystem::path& path);

// The "foreground" member of a description document; none when absent.
// Throws mendrel::Error naming the bad member.
std::optional<SimForeground> read_foreground(const json::Json& doc);

// A described path in Windows form: forward slashes become backslashes.
std::string windows_path(std::string_view path);

}  // namespace mendrel::platform::desktop
