/*
 * Starts or adopts one app at a time, ties it to a process job, and ends that job when the next
 * app comes or a caller asks. Starting and adopting run the same sequence: end the previous job,
 * clear the list of ended processes, note the program's name, then put the new job into the one
 * slot that end_launched_job later empties. The two text lists carry what happened to whoever
 * takes them. The rest compares a window's keyboard layout with the session default, asks the
 * window to change, and reports the outcome on stderr.
 */
#include "desktop/apps/job.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/locked.hpp"
#include "core/text.hpp"
#include "desktop/stderr_line.hpp"
#include "platform/simulated_desktop/description.hpp"
#include "platform/simulated_desktop/uia.hpp"
#include "platform/fds.hpp"
#include "platform/job.hpp"
#include "platform/machine.hpp"
#include "platform/process_exit.hpp"
#include "platform/os_error.hpp"
#include "platform/processes.hpp"
#include "platform/pid.hpp"

namespace mendrel::desktop {

namespace {

// At most this many of the job's processes are waited for and recorded.
constexpr size_t kJobIds = 1024;

// Each item under a lock of its own; no two are held together.
using Texts = Locked<std::vector<std::string>>;

Locked<std::optional<platform::ProcessJob>>& launched_job() {
    static Locked<std::optional<platform::ProcessJob>> s;
    return s;
}
Texts& launched_names() {
    static Texts t;
    return t;
}
Texts& ended() {
    static Texts t;
    return t;
}
Locked<bool>& layout_flag() {
    static Locked<bool> f;
    return f;
}

void append(Texts& t, std::string text) {
    t.with([&](std::vector<std::string>& items) { items.push_back(std::move(text)); });
}

// Cuts after the last separator of either kind: "C:\Tools\edit.exe" gives "edit.exe", a bare
// "edit.exe" comes back whole, and a path that ends in a separator gives an empty string, which
// start_in_job does not record.
std::string file_name(const std::string& path) {
    const size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Both callers have emptied the slot through end_launched_job before this runs. When the job
// cannot be created the slot stays empty: the app keeps running, and a later end_launched_job
// finds nothing to end.
void make_job(platform::Pid pid) {
    int error = 0;
    auto job = platform::ProcessJob::create(pid, error);
    if (!job) {
        write_stderr_line("cleanup: the app (pid " + std::to_string(pid) + ") runs without a job: " +
                          platform::os_error_text(error));
        return;
    }
    launched_job().set(std::move(job));
}

}  // namespace

// Yields the process id, or the error's text when the program could not be started. A job that
// could not be created is only reported on stderr and still yields the id.
std::variant<uint32_t, std::string> start_in_job(platform::desktop::Desktop& desktop, const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::optional<std::string>& working_dir) {
    end_launched_job(std::nullopt);
    // Cleared after the old job has ended, because end_launched_job fills this list; the other
    // order would leave the previous app's processes on it.
    ended().set({});
    // Recorded before the start, so the name is on the list even when the start then fails.
    if (const std::string name = file_name(program); !name.empty()) append(launched_names(), name);
    platform::Pid pid = 0;
    try {
        // The program starts in a process group of its own, which the job
        // follows together with its descendants.
        pid = desktop.start_program(program, args, working_dir);
    } catch (const Error& e) {
        return e.display();
    }
    make_job(pid);
    return uint32_t(pid);
}

void adopt_into_job(uint32_t process_id) {
    end_launched_job(std::nullopt);
    ended().set({});
    // The session's process list supplies the name, as no program path is given here. An id that
    // is not in it adds no name, but a job is tried all the same.
    for (const auto& p : platform::list_session_processes(platform::desktop::own_session()))
        if (p.pid == process_id) append(launched_names(), p.name);
    make_job(platform::Pid(process_id));
}

// The keep argument does not spare a process from kill_all: it only leaves out of the ended list
// the process with that id, or one with the same path when ASCII case is ignored.
void end_launched_job(const std::optional<KeepProcess>& keep, std::optional<Clock::time_point> budget) {
    std::optional<platform::ProcessJob> job = launched_job().take();
    if (!job) return;
    const auto ids = job->process_ids(kJobIds);
    std::map<platform::Pid, platform::SessionProcess> session;
    // Names and paths are read before the kill, since an ended process can no longer be looked up
    // afterwards.
    for (auto& p : platform::list_session_processes(platform::desktop::own_session())) session[platform::Pid(p.pid)] = p;
    struct Opened {
        platform::Pid pid;
        platform::UniqueFd fd;
    };
    std::vector<Opened> opened;
    // A pidfd goes on naming one process even if its number is reused later, so it is opened
    // before the kill. The start time is passed along for the match; a process that is already
    // gone is skipped and not listed as ended.
    for (platform::Pid pid : ids) {
        auto stat = platform::read_proc_stat(pid);
        if (!stat) continue;
        platform::UniqueFd fd = platform::open_matching_pidfd(pid, stat->start);
        if (fd) opened.push_back({pid, std::move(fd)});
    }
    job->kill_all();
    // One deadline for all processes together, not one each. A budget can only shorten it: 1
    // second from now wins over the 3 seconds, 10 seconds from now does not.
    auto deadline = Clock::now() + std::chrono::seconds(3);
    if (budget && *budget < deadline) deadline = *budget;
    const platform::Pid self = platform::own_pid();
    ended().with([&](std::vector<std::string>& ended_items) {
        for (auto& o : opened) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            platform::poll_fd(o.fd.get(), int(std::max<int64_t>(0, left)));
            // A member that lost its parent is the worker's to reap; the app
            // itself belongs to the desktop that started it.
            if (o.pid != job->root())
                if (auto stat = platform::read_proc_stat(o.pid); stat && stat->ppid == self)
                    platform::reap_if_ended(o.pid);
            o.fd.reset();
            auto known = session.find(o.pid);
            if (keep) {
                if (uint32_t(o.pid) == keep->process_id) continue;
                if (known != session.end() && known->second.path &&
                    ascii_lower(*known->second.path) == ascii_lower(keep->path))
                    continue;
            }
            const std::string name = known != session.end() ? known->second.name : "?";
            ended_items.push_back(name + " (" + std::to_string(o.pid) + ")");
        }
    });
}

void add_launched_name(std::string name) { append(launched_names(), std::move(name)); }
std::vector<std::string> take_launched_names() { return launched_names().take(); }
void add_ended_by_job(std::string label) { append(ended(), std::move(label)); }
std::vector<std::string> take_ended_by_job() { return ended().take(); }
std::vector<std::string> ended_by_job() { return ended().get(); }

void set_layout_check_enabled(bool enabled) { layout_flag().set(enabled); }

bool layout_check_enabled() { return layout_flag().get(); }

// For 0x04070407 both words are 0x0407 and the text is 00000407; for 0xF0010409 they differ and
// the whole value is written, F0010409.
std::string layout_text(uint32_t layout) {
    char text[16];
    const uint32_t low = layout & 0xFFFF, high = layout >> 16;
    std::snprintf(text, sizeof text, "%08X", low == high ? low : layout);
    return text;
}

LayoutSwitch switch_window_layout(platform::desktop::Desktop& desktop, platform::desktop::WindowHandle window,
                                  uint32_t layout) {
    auto current = desktop.window_layout(window);
    if (!current) return {};  // no thread: nothing to wait for
    if (*current == layout) return {current, true};
    desktop.request_window_layout(window, layout);  // WM_INPUTLANGCHANGEREQUEST
    // A real wait: the window's thread answers in its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // Reads before looking at the clock, so the layout is read at least once after the request,
    // then about every 20 ms until it matches, cannot be read, or 300 ms are over.
    for (;;) {
        current = desktop.window_layout(window);
        if (!current || *current == layout || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {current, current && *current == layout};
}

bool activate_keyboard_layout(platform::desktop::Desktop& desktop, uint32_t layout) {
    bool activated = false;
    // The text services want a single-threaded apartment of their own.
    std::thread([&] {
        if (!desktop.text_services_available()) {
            write_stderr_line("cleanup: text services: " + platform::desktop::hresult_text(platform::desktop::REGDB_E_CLASSNOTREG));
            return;
        }
        if (!desktop.activate_layout(layout)) {
            char text[16];
            std::snprintf(text, sizeof text, "%08X", layout);
            write_stderr_line(std::string("cleanup: activating the keyboard layout ") + text + ": " +
                              platform::desktop::hresult_text(platform::desktop::E_FAIL));
            return;
        }
        // The join() below makes this write visible to the caller and keeps the captured
        // references valid for the thread's whole run.
        activated = true;
    }).join();
    return activated;
}

// Returns the text of the layout the window had before, whether or not the switch worked; nothing
// when the check is off, either layout is unknown, or the two already agree.
std::optional<std::string> check_app_layout(platform::desktop::Desktop& desktop,
                                            platform::desktop::WindowHandle window) {
    if (!layout_check_enabled()) return std::nullopt;
    const auto wanted = desktop.default_input_layout();  // SPI_GETDEFAULTINPUTLANG
    if (!wanted || *wanted == 0) return std::nullopt;
    const auto old = desktop.window_layout(window);
    if (!old || *old == *wanted) return std::nullopt;
    const LayoutSwitch result = switch_window_layout(desktop, window, *wanted);
    if (result.switched)
        write_stderr_line("cleanup: the app's keyboard layout " + layout_text(*old) + " switched to " +
                          layout_text(*wanted));
    else
        write_stderr_line("cleanup: the app keeps the keyboard layout " + layout_text(*old) + " (the default is " +
                          layout_text(*wanted) + ")");
    return layout_text(*old);
}

}  // namespace mendrel::desktop
