#pragma once
// Facts of the session the worker reads: top-level windows, program images,
// the input desktop, the session's user, window-relative points and the
// quoting of a command-line argument.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/worker_records.hpp"
#include "platform/simulated_desktop/desktop.hpp"

namespace mendrel::desktop {

struct WindowFacts {
    std::string title;
    std::string class_name;
    std::string process_path;
    std::optional<std::string> app_id;
    platform::desktop::WindowHandle window = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t process_id = 0;
    bool minimized = false;

    Rect bounds() const { return {x, y, width, height}; }
};

// None when the handle is no longer a window (or not visible).
std::optional<WindowFacts> describe_window(const platform::desktop::Desktop& desktop,
                                           platform::desktop::WindowHandle window);
std::optional<std::string> process_image_path(const platform::desktop::Desktop& desktop, uint32_t pid);
bool input_desktop_is_default(const platform::desktop::Desktop& desktop);
// USERDOMAIN\USERNAME, or USERNAME alone without a domain.
std::string session_user_name();

struct ScreenPoint {
    int32_t x = 0;
    int32_t y = 0;
};
// The screen point of a window-relative one, or the "is outside the window"
// text.
std::variant<ScreenPoint, std::string> window_point(const WindowFacts& window, double x, double y);

// The argument as it must stand on a Windows command line.
std::string quote_windows_arg(std::string_view arg);

// The {"title", "process_id", "process", "bounds"} record of a window.
Window window_record(const WindowFacts& facts);

}  // namespace mendrel::desktop
