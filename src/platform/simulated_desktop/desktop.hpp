#pragma once
// The desktop as the desktop worker and its apps code use it: the windows of
// the programs of the session with their control trees, the screen, input,
// the session's input state (what the desktop cleanup puts back) and SAP GUI
// Scripting's model. The simulated desktop (sim_desktop.hpp) is one
// implementation; another platform is another, picked by open_desktop
// (open_desktop.hpp). Like the desktops behind it, it is used by one thread
// at a time.
//
// The records it speaks in are the description's (description.hpp): a
// window's live state is a SimWindowSpec, a control a SimControl.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_exit.hpp"
#include "platform/simulated_desktop/description.hpp"
#include "platform/simulated_desktop/screen_picture.hpp"

namespace mendrel::platform::desktop {

using WindowHandle = uint64_t;

// A control of a window: the child indexes from the window's control list.
struct ControlRef {
    WindowHandle window = 0;
    std::vector<uint32_t> path;
    bool operator==(const ControlRef&) const = default;
};

struct SimWindow {
    WindowHandle handle = 0;
    pid_t pid = 0;
    std::string program;  // the program's path
    SimWindowSpec spec;   // its live state (controls change as input lands)
};

// One SendInput record.
struct InputRecord {
    enum class Kind { Mouse, Keyboard } kind = Kind::Mouse;
    // Mouse: with `move`, a relative move in pixels, or with `absolute` the
    // point in 0..65535 across the virtual desktop; `flags` a MOUSEEVENTF_*
    // set; `data` the wheel amount.
    int32_t x = 0;
    int32_t y = 0;
    uint32_t flags = 0;
    int32_t data = 0;
    // Keyboard: virtual key, or a UTF-16 unit with KEYEVENTF_UNICODE.
    uint16_t vk = 0;
    uint16_t scan = 0;
};

inline constexpr uint32_t MOUSEEVENTF_MOVE = 0x0001, MOUSEEVENTF_LEFTDOWN = 0x0002, MOUSEEVENTF_LEFTUP = 0x0004,
                          MOUSEEVENTF_RIGHTDOWN = 0x0008, MOUSEEVENTF_RIGHTUP = 0x0010,
                          MOUSEEVENTF_MIDDLEDOWN = 0x0020, MOUSEEVENTF_MIDDLEUP = 0x0040, MOUSEEVENTF_WHEEL = 0x0800,
                          MOUSEEVENTF_HWHEEL = 0x1000, MOUSEEVENTF_VIRTUALDESK = 0x4000,
                          MOUSEEVENTF_ABSOLUTE = 0x8000;
inline constexpr uint32_t KEYEVENTF_KEYUP = 0x0002, KEYEVENTF_UNICODE = 0x0004;

class Desktop {
public:
    virtual ~Desktop() = default;

    // The file the desktop is described by (the tray watches it and its
    // events).
    virtual const std::filesystem::path& path() const = 0;
    // Takes in what changed since the last refresh: the description, ended
    // programs, new events.
    virtual void refresh() = 0;
    // What the desktop is set up with: monitors, sessions, the programs and
    // packaged apps, and the faults to inject.
    virtual const Description& description() const = 0;
    virtual uint32_t session() const = 0;
    virtual SimSession session_state() const = 0;
    // The virtual screen: the bounding rectangle of all monitors.
    virtual SimRect screen() const = 0;
    virtual bool input_desktop_default() const = 0;

    // Programs. Starts `program` as a process of the session; its windows
    // show. Throws mendrel::Error with the system error.
    virtual pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                                const std::optional<std::string>& working_dir) = 0;
    virtual bool running(pid_t pid) const = 0;
    // How a program this desktop started ended, once it has (looked at, not
    // reaped); none while it runs or for another process.
    virtual std::optional<ProcessEnd> program_end(pid_t pid) const = 0;
    virtual void end_program(pid_t pid) = 0;
    virtual const std::string* program_of(pid_t pid) const = 0;
    // The process that runs `program` now, if one does.
    virtual std::optional<pid_t> running_pid(const std::string& program) const = 0;
    // The desktop tools: windows of programs that other processes of the
    // session run (the apps a worker started) show here too, from the next
    // refresh on.
    virtual void follow_session_programs() = 0;

    // Windows, front first. Minimised windows are listed.
    virtual std::vector<const SimWindow*> windows() const = 0;
    virtual const SimWindow* window(WindowHandle handle) const = 0;
    virtual SimWindow* window(WindowHandle handle) = 0;
    // WM_CLOSE: closes the window unless it ignores close; closing a
    // program's last window ends the program.
    virtual void close_window(WindowHandle handle) = 0;
    virtual void raise(WindowHandle handle) = 0;
    virtual std::optional<WindowHandle> foreground() const = 0;
    virtual std::optional<WindowHandle> window_at(int32_t x, int32_t y) const = 0;
    // FindWindow by class for the hidden windows of other processes.
    virtual bool class_window_exists(const std::string& class_name) const = 0;
    // Registers a hidden window of this process with the class `class_name`.
    virtual void announce_class_window(const std::string& class_name) = 0;

    // Controls.
    virtual const SimControl* control(const ControlRef& ref) const = 0;
    virtual SimControl* control(const ControlRef& ref) = 0;
    // The screen rectangle of a control (its window's origin added).
    virtual std::optional<SimRect> control_rect(const ControlRef& ref) const = 0;
    // The deepest control under a screen point, in the front window there.
    virtual std::optional<ControlRef> control_at(int32_t x, int32_t y) const = 0;
    virtual std::optional<ControlRef> focused() const = 0;
    virtual void focus(const ControlRef& ref) = 0;
    // Runs a control's invoke effect.
    virtual void invoke(const ControlRef& ref) = 0;
    // Selects an item: the only one of its container, or toggled in a
    // multi-selection container; a combobox takes its name and closes.
    virtual void select_item(const ControlRef& ref, bool toggle) = 0;

    // The screen and input.
    virtual Capture capture(const SimRect& area) const = 0;
    virtual std::pair<int32_t, int32_t> cursor() const = 0;
    // SetCursorPos.
    virtual void set_cursor(int32_t x, int32_t y) = 0;
    // Sleep of the thread that sends input.
    virtual void pause(std::chrono::milliseconds ms) = 0;
    // SendInput: gives the count of records taken (0 when input is blocked).
    virtual uint32_t send_input(const std::vector<InputRecord>& records) = 0;
    // Input records taken by send_input so far.
    virtual uint64_t input_records() const = 0;
    // The spy's frame on top of everything.
    virtual void show_highlight(const SimRect& rect) = 0;
    virtual void hide_highlight() = 0;

    // SAP GUI Scripting: the live model behind the running-object-table
    // entries, and the scripting calls as a person would see them (texts
    // put are not written).
    virtual SimSap& sap() = 0;
    virtual const SimSap& sap() const = 0;
    virtual void note_sap(const std::string& line) = 0;

    // The session's input state.
    virtual int count_clipboard_formats() const = 0;
    // 0, or the system error code when another program holds the clipboard.
    virtual int open_clipboard() const = 0;
    virtual void empty_clipboard() = 0;
    // None when the history cannot be asked.
    virtual std::optional<bool> clipboard_history_enabled() const = 0;
    virtual bool clear_clipboard_history() = 0;
    virtual void set_clipboard_text(const std::string& text) = 0;
    virtual bool key_down(uint32_t vk) const = 0;     // GetAsyncKeyState
    virtual bool key_toggled(uint32_t vk) const = 0;  // the low bit of GetKeyState
    virtual uint32_t thread_layout() const = 0;       // the layout a new thread gets
    virtual std::vector<uint32_t> keyboard_layouts() const = 0;
    virtual bool unload_layout(uint32_t layout) = 0;
    virtual bool activate_layout(uint32_t layout) = 0;
    virtual std::optional<uint32_t> default_input_layout() const = 0;
    virtual std::optional<SimRect> work_area() const = 0;
    virtual uint32_t double_click_ms() const = 0;
    // The layout of a window's thread (none: no such window), and the
    // window's answer to WM_INPUTLANGCHANGEREQUEST.
    virtual std::optional<uint32_t> window_layout(WindowHandle window) const = 0;
    virtual void request_window_layout(WindowHandle window, uint32_t layout) = 0;
    // Whether the text services' input profile manager can be had.
    virtual bool text_services_available() const = 0;
};

}  // namespace mendrel::platform::desktop
