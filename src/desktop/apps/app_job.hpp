#pragma once
// The job of the launched application: every app the worker starts runs
// in a job that ends all its processes when the app closes; which
// processes the job took with it is kept for the cleanup's report, and the
// started window's keyboard layout follows the session's default once a
// cleanup has set it. The job and those lists are the worker state's
// `AppJob`.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "desktop/ui/worker_state.hpp"
#include "platform/process.hpp"
#include "platform/simulated_desktop/desktop.hpp"

namespace mendrel::desktop {

// The app being closed: its own processes are not recorded.
struct KeepProcess {
    uint32_t process_id = 0;
    std::string path;  // its program; empty for a packaged app
};

// Starts the program inside a new job (ending the previous job first);
// the process id, or the system error text of the start.
std::variant<uint32_t, std::string> start_in_job(AppJob& job, platform::desktop::Desktop& desktop,
                                                 const std::string& program, const std::vector<std::string>& args,
                                                 const std::optional<std::string>& working_dir);
// Puts a process the system started (packaged-app activation) in a new job.
void adopt_into_job(AppJob& job, uint32_t process_id);
// Ends the job, waits up to 3 s for its processes and records the ones
// that are not `keep` in `job.ended`; with a budget, the wait ends there
// at the latest.
void end_launched_job(AppJob& job, const std::optional<KeepProcess>& keep,
                      std::optional<Clock::time_point> budget = std::nullopt);

// A keyboard layout handle as 8 upper-case hex digits; a layout whose
// words are equal as its low word alone.
std::string layout_text(uint32_t layout);
// Brings the started window's layout in line with the session's default;
// the old layout's text when it differed.
std::optional<std::string> check_app_layout(const AppJob& job, platform::desktop::Desktop& desktop,
                                            platform::desktop::WindowHandle window);

// Asks one window to take `layout` and waits up to 300 ms for its thread
// to have it: the thread's layout then (none without a thread) and whether
// it is `layout`.
struct LayoutSwitch {
    std::optional<uint32_t> layout;
    bool switched = false;
};
LayoutSwitch switch_window_layout(platform::desktop::Desktop& desktop, platform::desktop::WindowHandle window,
                                  uint32_t layout);
// Activates `layout` for the session through the text services, on a
// thread of its own; false (after one log line) when they are unavailable
// or refuse it.
bool activate_keyboard_layout(platform::desktop::Desktop& desktop, uint32_t layout);

}  // namespace mendrel::desktop
