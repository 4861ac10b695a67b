#pragma once
// The simulated desktop as the desktop worker sees it: the windows of the
// programs it started (real processes), their control trees, the screen
// raster drawn from the windows in z-order with the text runs the renderer
// painted (screen_painter.hpp), synthetic input applied to the control
// under the point or the focused one, and the side files a person would
// look at.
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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/simulated_desktop/desktop.hpp"
#include "platform/simulated_desktop/screen_painter.hpp"
#include "platform/process.hpp"

namespace mendrel::platform::desktop {

class SimDesktop final : public Desktop {
public:
    // Reads the description; throws mendrel::Error "{path}: {message}".
    explicit SimDesktop(std::filesystem::path path);
    ~SimDesktop() override;

    const std::filesystem::path& path() const override { return path_; }
    // Reads the description again when the file changed (an unreadable new
    // version keeps the old one), reaps ended programs and takes the new
    // event lines.
    void refresh() override;
    const Description& description() const override { return description_; }
    uint32_t session() const override { return session_; }
    SimSession session_state() const override { return session_of(description_, session_); }
    SimRect screen() const override { return virtual_screen(description_); }
    bool input_desktop_default() const override;

    // Programs. Starts `program` as a real process (own process group,
    // stdio on /dev/null, MENDREL_SIM_SESSION set); its described windows
    // show. Throws mendrel::Error with the system error.
    pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                        const std::optional<std::string>& working_dir) override;
    bool running(pid_t pid) const override;
    std::optional<ProcessEnd> program_end(pid_t pid) const override;
    void end_program(pid_t pid) override;
    const std::string* program_of(pid_t pid) const override;
    std::optional<pid_t> running_pid(const std::string& program) const override;
    // Windows of described programs that other processes of the session run.
    void follow_session_programs() override { follow_session_ = true; }

    std::vector<const SimWindow*> windows() const override;
    const SimWindow* window(WindowHandle handle) const override;
    SimWindow* window(WindowHandle handle) override;
    void close_window(WindowHandle handle) override;
    void raise(WindowHandle handle) override;
    std::optional<WindowHandle> foreground() const override;
    std::optional<WindowHandle> window_at(int32_t x, int32_t y) const override;
    bool class_window_exists(const std::string& class_name) const override;
    // A file "<description>.windows/<class>.<pid>".
    void announce_class_window(const std::string& class_name) override;

    const SimControl* control(const ControlRef& ref) const override;
    SimControl* control(const ControlRef& ref) override;
    std::optional<SimRect> control_rect(const ControlRef& ref) const override;
    std::optional<ControlRef> control_at(int32_t x, int32_t y) const override;
    std::optional<ControlRef> focused() const override { return focus_; }
    void focus(const ControlRef& ref) override;
    void invoke(const ControlRef& ref) override;
    void select_item(const ControlRef& ref, bool toggle) override;

    // The screen raster drawn from the windows in z-order.
    Capture capture(const SimRect& area) const override;
    std::pair<int32_t, int32_t> cursor() const override { return cursor_; }
    void set_cursor(int32_t x, int32_t y) override;
    // Noted in the input journal.
    void pause(std::chrono::milliseconds ms) override;
    // The last steps of input as a person reading the wire would write
    // them ("cursor X Y", "pause N", "mouse X Y flags F data D",
    // "key vk V scan S flags F", "call N"), oldest first, at most 1024
    // kept; typed characters are kept only as "key unicode" lines.
    std::vector<std::string> input_journal() const { return {journal_.begin(), journal_.end()}; }
    void clear_input_journal() { journal_.clear(); }

    // Records every call in "input.log" and applies the records.
    uint32_t send_input(const std::vector<InputRecord>& records) override;
    uint64_t input_calls() const { return input_calls_; }
    uint64_t input_records() const override { return input_records_; }
    // Written to "highlight.txt".
    void show_highlight(const SimRect& rect) override;
    void hide_highlight() override;

    // SAP GUI Scripting: the model starts anew with a changed description;
    // the calls go to "sap.log".
    SimSap& sap() override { return sap_; }
    const SimSap& sap() const override { return sap_; }
    void note_sap(const std::string& line) override;

    // ---- The session's input state (what the desktop cleanup puts back),
    // from the description's "input" (taken anew when the description
    // changes) and changed by input and by the events {"clipboard": true}.
    int count_clipboard_formats() const override { return input_.clipboard ? 1 : 0; }
    int open_clipboard() const override;
    void empty_clipboard() override { input_.clipboard = false; }
    std::optional<bool> clipboard_history_enabled() const override;
    bool clear_clipboard_history() override;
    bool key_down(uint32_t vk) const override;
    bool key_toggled(uint32_t vk) const override;
    uint32_t thread_layout() const override;
    std::vector<uint32_t> keyboard_layouts() const override { return input_.layouts; }
    bool unload_layout(uint32_t layout) override;
    bool activate_layout(uint32_t layout) override;
    std::optional<uint32_t> default_input_layout() const override { return input_.default_layout; }
    std::optional<SimRect> work_area() const override;
    uint32_t double_click_ms() const override { return input_.double_click_ms; }
    // The keys a person holds (events {"keys_down": [...]}).
    void set_keys_down(std::vector<uint32_t> keys) { input_.held = std::move(keys); }
    std::optional<uint32_t> window_layout(WindowHandle window) const override;
    void request_window_layout(WindowHandle window, uint32_t layout) override;
    bool text_services_available() const override { return !input_.text_services_fail; }
    // Written to "clipboard.txt".
    void set_clipboard_text(const std::string& text) override;
    std::optional<std::string> clipboard_text() const { return clipboard_text_; }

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
    // How the last programs that ended did, oldest first.
    static constexpr size_t kEndsKept = 16;
    std::vector<std::pair<pid_t, ProcessEnd>> ended_;

    void read_events();
    std::pair<int32_t, int32_t> moved_cursor(const InputRecord& r) const;
    void apply_click(int32_t x, int32_t y);
    void apply_key(const InputRecord& r);
    void close_dropdowns();
    void add_windows(pid_t pid, const std::string& program, bool only_shown, const std::optional<std::string>& title);
    void drop_dead();
    void follow_session();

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
    mutable ScreenPainter painter_;  // keeps the last painting of the screen
    uint32_t mouse_buttons_ = 0;
    static constexpr uint32_t kControlHeld = 1;
    uint32_t mouse_modifiers_ = 0;
    bool follow_session_ = false;
    std::vector<pid_t> followed_;  // processes of the session whose windows show
};

}  // namespace mendrel::platform::desktop
