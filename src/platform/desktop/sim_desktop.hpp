#pragma once
// The simulated desktop as the desktop worker sees it: the windows of the
// programs it started (real processes), their control trees, the screen
// raster drawn from the windows in z-order with the text runs the renderer
// painted, synthetic input applied to the control under the point or the
// focused one, and the side files a person would look at.
//
// Happenings that only the worker sees come as JSON lines appended to
// "<description>.events":
//   {"cursor": {"x": 10, "y": 20}}              the cursor moved
//   {"clipboard": true}                         a program put data on the clipboard
//   {"window": {"program": "<path>", "title": "..."}}  a window of a running
//                                                program (from its spec) shows
//   {"keys_down": [17, 16, 67]}                  the keys and mouse buttons a
//                                                person holds down now
// Unreadable lines are ignored. What a person would see goes to
// "<description>.seen/": "input.log" (one line per input record; typed
// texts are not written), "tray.txt" (status, notice and tip, written
// by the worker's tray), "highlight.txt" (the spy's frame: "x y w h", empty
// while hidden) and "clipboard.txt" (the text last put on the clipboard).
// Hidden windows of a class that a process registers (the worker's tray
// window) are files "<description>.windows/<class>.<pid>".

#include <sys/types.h>

#include <cstdint>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/description.hpp"
#include "platform/process.hpp"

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

// One run of text as painted: its text and the box of its glyphs, in screen
// pixels, cut where windows in front cover it.
struct TextRun {
    std::string text;
    SimRect box;
};

// One fill or glyph of a painted scene, in screen pixels.
struct PaintOp {
    SimRect rect;        // the filled rectangle; a glyph's cell
    uint32_t rgb = 0;    // 0xRRGGBB
    uint8_t glyph = 0;   // the character of a glyph; 0 for a fill
};

// The screen as painted at one moment: what was painted, in order, and the
// pixels, made only when asked for. Like the desktop it comes from, it is
// used by one thread at a time.
class ScreenPicture {
public:
    ScreenPicture(SimRect area, std::vector<PaintOp> ops) : area_(area), ops_(std::move(ops)) {}
    // Makes this picture, which no one else holds any more, the picture of
    // `area` painted by `ops`, keeping the storage of its pixels and shrink
    // (frames of a changing screen come one after another); `ops` gets the
    // storage of the old list, emptied.
    void repaint(SimRect area, std::vector<PaintOp>& ops);
    const SimRect& area() const { return area_; }
    // Blue, green, red, alpha bytes, rows top to bottom, painted on first use.
    const std::vector<uint8_t>& pixels() const;
    // The picture shrunk by the area-average scaler to width x height: the
    // bytes scale_area_average gives for pixels(). Made a band of rows at a
    // time straight from the scene while the full-size pixels were never
    // asked for, and kept for the next ask of the same size.
    // `rows_made`, when given, gets the rows as they are made (the pointer
    // to the first, and how many), top to bottom.
    using RowsMade = std::function<void(const uint8_t* rows, uint32_t count)>;
    const std::vector<uint8_t>& shrunk(uint32_t width, uint32_t height, const RowsMade& rows_made = nullptr) const;

private:
    void shrink_scene(uint32_t width, uint32_t height, const RowsMade& rows_made) const;

    SimRect area_;
    std::vector<PaintOp> ops_;
    mutable std::vector<uint8_t> pixels_;
    mutable bool painted_ = false;
    mutable std::vector<uint8_t> shrunk_;
    mutable uint32_t shrunk_width_ = 0, shrunk_height_ = 0;
};

// A copy of a screen area: blue, green, red, alpha bytes, rows top to bottom.
// A capture of the whole screen shares the screen's picture instead of
// holding a copy; `data()` is the first pixel either way.
struct Capture {
    std::vector<uint8_t> pixels;
    std::shared_ptr<const ScreenPicture> shared;
    const uint8_t* data() const { return shared ? shared->pixels().data() : pixels.data(); }
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t left = 0;
    int32_t top = 0;
    std::vector<TextRun> runs;  // screen pixels
};

// The glyph cell of the built-in font at scale 1.
inline constexpr int32_t kGlyphWidth = 7;
inline constexpr int32_t kGlyphHeight = 12;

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

class SimDesktop {
public:
    // Reads the description; throws mendrel::Error "{path}: {message}".
    explicit SimDesktop(std::filesystem::path path);
    ~SimDesktop();

    const std::filesystem::path& path() const { return path_; }
    // Reads the description again when the file changed (an unreadable new
    // version keeps the old one), reaps ended programs and takes the new
    // event lines.
    void refresh();
    const Description& description() const { return description_; }
    uint32_t session() const { return session_; }
    SimSession session_state() const { return session_of(description_, session_); }
    SimRect screen() const { return virtual_screen(description_); }
    bool input_desktop_default() const;

    // Programs. Starts `program` as a real process (own process group,
    // stdio on /dev/null, MENDREL_SIM_SESSION set); its described windows
    // show. Throws mendrel::Error with the system error.
    pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                        const std::optional<std::string>& working_dir);
    bool running(pid_t pid) const;
    void end_program(pid_t pid);
    const std::string* program_of(pid_t pid) const;

    // The desktop tools: windows of described programs that other processes
    // of the session run (the apps a worker started) show here too, from
    // the next refresh on.
    void follow_session_programs() { follow_session_ = true; }

    // Windows, front first. Minimised windows are listed.
    std::vector<const SimWindow*> windows() const;
    const SimWindow* window(WindowHandle handle) const;
    SimWindow* window(WindowHandle handle);
    // WM_CLOSE: closes the window unless it ignores close; closing a
    // program's last window ends the program.
    void close_window(WindowHandle handle);
    void raise(WindowHandle handle);
    std::optional<WindowHandle> foreground() const;

    // Controls.
    const SimControl* control(const ControlRef& ref) const;
    SimControl* control(const ControlRef& ref);
    // The screen rectangle of a control (its window's origin added).
    std::optional<SimRect> control_rect(const ControlRef& ref) const;
    // The deepest control under a screen point, in the front window there.
    std::optional<ControlRef> control_at(int32_t x, int32_t y) const;
    std::optional<WindowHandle> window_at(int32_t x, int32_t y) const;
    std::optional<ControlRef> focused() const { return focus_; }
    void focus(const ControlRef& ref);
    // Runs a control's invoke effect.
    void invoke(const ControlRef& ref);
    // Selects an item: the only one of its container, or toggled in a
    // multi-selection container; a combobox takes its name and closes.
    void select_item(const ControlRef& ref, bool toggle);

    // The screen.
    Capture capture(const SimRect& area) const;
    std::pair<int32_t, int32_t> cursor() const { return cursor_; }
    // SetCursorPos.
    void set_cursor(int32_t x, int32_t y);
    // Sleep of the thread that sends input, noted in the input journal.
    void pause(std::chrono::milliseconds ms);
    // The last steps of input as a person reading the wire would write
    // them ("cursor X Y", "pause N", "mouse X Y flags F data D",
    // "key vk V scan S flags F", "call N"), oldest first, at most 1024
    // kept; typed characters are kept only as "key unicode" lines.
    std::vector<std::string> input_journal() const { return {journal_.begin(), journal_.end()}; }
    void clear_input_journal() { journal_.clear(); }

    // SendInput: records every call in "input.log" and applies the records;
    // gives the count taken (0 when input is blocked).
    uint32_t send_input(const std::vector<InputRecord>& records);
    uint64_t input_calls() const { return input_calls_; }

    // SAP GUI Scripting: the live model behind the running-object-table
    // entries (actions change it; a changed description starts it anew),
    // the process of a running program, and the scripting calls as a person
    // would see them in "sap.log" (texts put are not written).
    SimSap& sap() { return sap_; }
    const SimSap& sap() const { return sap_; }
    std::optional<pid_t> running_pid(const std::string& program) const;
    void note_sap(const std::string& line);

    // ---- The session's input state (what the desktop cleanup puts back),
    // from the description's "input" (taken anew when the description
    // changes) and changed by input and by the events {"clipboard": true}.
    int count_clipboard_formats() const { return input_.clipboard ? 1 : 0; }
    // 0, or the system error code when another program holds the clipboard.
    int open_clipboard() const;
    void empty_clipboard() { input_.clipboard = false; }
    // None when the history cannot be asked.
    std::optional<bool> clipboard_history_enabled() const;
    bool clear_clipboard_history();
    bool key_down(uint32_t vk) const;     // GetAsyncKeyState
    bool key_toggled(uint32_t vk) const;  // the low bit of GetKeyState
    uint32_t thread_layout() const;       // the layout a new thread gets
    std::vector<uint32_t> keyboard_layouts() const { return input_.layouts; }
    bool unload_layout(uint32_t layout);
    bool activate_layout(uint32_t layout);
    std::optional<uint32_t> default_input_layout() const { return input_.default_layout; }
    std::optional<SimRect> work_area() const;
    uint32_t double_click_ms() const { return input_.double_click_ms; }
    // The keys a person holds (events {"keys_down": [...]}).
    void set_keys_down(std::vector<uint32_t> keys) { input_.held = std::move(keys); }
    // The layout of a window's thread (none: no such window), and the
    // window's answer to WM_INPUTLANGCHANGEREQUEST.
    std::optional<uint32_t> window_layout(WindowHandle window) const;
    void request_window_layout(WindowHandle window, uint32_t layout);
    // Whether the text services' input profile manager can be had.
    bool text_services_available() const { return !input_.text_services_fail; }
    // The clipboard's text.
    void set_clipboard_text(const std::string& text);
    std::optional<std::string> clipboard_text() const { return clipboard_text_; }

    // The spy's frame on top of everything.
    void show_highlight(const SimRect& rect);
    void hide_highlight();

    // FindWindow by class for the hidden windows of other processes.
    bool class_window_exists(const std::string& class_name) const;
    // Registers a hidden window of this process for the description at `path`.
    static void announce_class_window(const std::filesystem::path& path, const std::string& class_name);
    // Input records taken by send_input so far.
    uint64_t input_records() const { return input_records_; }

private:
    void apply_input_state(const InputRecord& r);
    void note_input(std::string line);
    SimInput input_;
    std::deque<std::string> journal_;
    uint64_t input_records_ = 0;
    std::optional<std::string> clipboard_text_;
    // ---- end of the session's input state

private:
    struct Program {
        std::string path;
        ChildProcess process;
    };

    // The screen as last painted, kept while nothing painted changes.
    struct ScreenCache {
        std::string scene;  // what was painted, as a key
        std::shared_ptr<ScreenPicture> picture;
        std::vector<TextRun> runs;
        std::vector<PaintOp> spare_ops;  // storage for the next scene's list
    };
    std::string scene_key() const;
    const ScreenCache& painted_screen() const;

    void read_events();
    std::pair<int32_t, int32_t> moved_cursor(const InputRecord& r) const;
    void apply_click(int32_t x, int32_t y);
    void apply_key(const InputRecord& r);
    void close_dropdowns();
    void add_windows(pid_t pid, const std::string& program, bool only_shown, const std::optional<std::string>& title);
    void drop_dead();
    void follow_session();
    std::filesystem::path seen_dir() const;

    std::filesystem::path path_;
    std::filesystem::file_time_type stamp_{};
    uintmax_t size_ = 0;
    Description description_;
    SimSap sap_;
    uint32_t session_ = 1;
    std::vector<std::unique_ptr<Program>> programs_;
    std::vector<SimWindow> windows_;  // front first
    WindowHandle next_handle_ = 0x10010;
    std::optional<ControlRef> focus_;
    std::optional<WindowHandle> foreground_;
    std::pair<int32_t, int32_t> cursor_{0, 0};
    uintmax_t events_offset_ = 0;
    uint64_t input_calls_ = 0;
    mutable ScreenCache screen_cache_;
    uint32_t mouse_buttons_ = 0;
    static constexpr uint32_t kControlHeld = 1;
    uint32_t mouse_modifiers_ = 0;
    bool follow_session_ = false;
    std::vector<pid_t> followed_;  // processes of the session whose windows show
};

}  // namespace mendrel::platform::desktop
