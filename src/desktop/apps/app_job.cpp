/*
 * Starts or adopts one app process at a time, holds it in a platform job, and ends that job
 * together with what the app spawned. Both ways in first end the previous job and clear the ended
 * list, then make a job around the new pid. Ending takes the job out of AppJob, kills it and
 * appends the processes that went to the ended list. The layout functions work on windows and need
 * no job; only the layout_check flag in AppJob decides whether a started window is switched.
 */
#include "desktop/apps/app_job.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "desktop/stderr_line.hpp"
#include "platform/simulated_desktop/description.hpp"
#include "platform/simulated_desktop/uia.hpp"
#include "platform/fds.hpp"
#include "platform/job.hpp"
#include "platform/machine.hpp"
#include "platform/process_exit.hpp"
#include "platform/os_error.hpp"
#include "platform/simulated/processes.hpp"
#include "platform/pid.hpp"

namespace mendrel::desktop {

namespace {

// At most this many of the job's processes are waited for and recorded.
constexpr size_t kJobIds = 1024;

// Splits at the last slash of either kind, so C:\apps\x.exe gives x.exe. A path ending in a
// separator gives an empty string, which start_in_job does not record.
std::string file_name(const std::string& path) {
    const size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// On failure app_job.job stays empty and the app keeps running; a later end_launched_job then
// returns at once and records nothing.
void make_job(AppJob& app_job, platform::Pid pid) {
    int error = 0;
    auto job = platform::ProcessJob::create(pid, error);
    if (!job) {
        write_stderr_line("cleanup: the app (pid " + std::to_string(pid) + ") runs without a job: " +
                          platform::os_error_text(error));
        return;
    }
    app_job.job = std::move(job);
}

}  // namespace

std::variant<uint32_t, std::string> start_in_job(AppJob& job, platform::desktop::Desktop& desktop,
                                                 const std::string& program, const std::vector<std::string>& args,
                                                 const std::optional<std::string>& working_dir) {
    end_launched_job(job, std::nullopt);
    // Cleared after the old job ends, because ending it appends to this list.
    job.ended.clear();
    // Recorded before the start, so the name stays in launched_names even when the start fails.
    if (const std::string name = file_name(program); !name.empty()) job.launched_names.push_back(name);
    platform::Pid pid = 0;
    try {
        // The program starts in a process group of its own, which the job
        // follows together with its descendants.
        pid = desktop.start_program(program, args, working_dir);
    } catch (const Error& e) {
        return e.display();
    }
    make_job(job, pid);
    return uint32_t(pid);
}

void adopt_into_job(AppJob& job, uint32_t process_id) {
    end_launched_job(job, std::nullopt);
    job.ended.clear();
    // A process that is already gone adds no name, though a job is still tried for its pid.
    for (const auto& p : platform::list_session_processes(platform::desktop::own_session()))
        if (p.pid == process_id) job.launched_names.push_back(p.name);
    make_job(job, platform::Pid(process_id));
}

void end_launched_job(AppJob& app_job, const std::optional<KeepProcess>& keep,
                      std::optional<Clock::time_point> budget) {
    // Taken out of the state first, so a second call finds no job and does nothing.
    std::optional<platform::ProcessJob> job = std::exchange(app_job.job, std::nullopt);
    if (!job) return;
    const auto ids = job->process_ids(kJobIds);
    std::map<platform::Pid, platform::SessionProcess> session;
    // Names and paths are read before the kill, since an ended process could no longer supply
    // them.
    for (auto& p : platform::list_session_processes(platform::desktop::own_session())) session[platform::Pid(p.pid)] = p;
    struct Opened {
        platform::Pid pid;
        platform::UniqueFd fd;
    };
    std::vector<Opened> opened;
    for (platform::Pid pid : ids) {
        auto stat = platform::read_proc_stat(pid);
        if (!stat) continue;
        // Opened before the kill so that the wait below follows this very process; the start time
        // guards against the pid having passed to another one. A member that cannot be opened is
        // neither waited for nor recorded.
        platform::UniqueFd fd = platform::open_matching_pidfd(pid, stat->start);
        if (fd) opened.push_back({pid, std::move(fd)});
    }
    job->kill_all();
    // One deadline serves all members, not 3 s each: if the first takes 2 s to end, the others
    // share the remaining 1 s.
    auto deadline = Clock::now() + std::chrono::seconds(3);
    if (budget && *budget < deadline) deadline = *budget;
    const platform::Pid self = platform::own_pid();
    for (auto& o : opened) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Past the deadline the timeout is held at 0, so the remaining members are only checked;
        // to poll, a negative timeout would mean waiting without limit.
        platform::poll_fd(o.fd, int(std::max<int64_t>(0, left)));
        // A member that lost its parent is the worker's to reap; the app
        // itself belongs to the desktop that started it.
        if (o.pid != job->root())
            if (auto stat = platform::read_proc_stat(o.pid); stat && stat->ppid == self)
                platform::reap_if_ended(o.pid);
        o.fd.reset();
        auto known = session.find(o.pid);
        if (keep) {
            // The kept app is left out by its pid, and other processes of the same program by
            // their path, compared without regard to case.
            if (uint32_t(o.pid) == keep->process_id) continue;
            if (known != session.end() && known->second.path &&
                ascii_lower(*known->second.path) == ascii_lower(keep->path))
                continue;
        }
        // A member missing from the session list is recorded as a question mark with its pid, such
        // as "? (4120)".
        const std::string name = known != session.end() ? known->second.name : "?";
        app_job.ended.push_back(name + " (" + std::to_string(o.pid) + ")");
    }
}

std::string layout_text(uint32_t layout) {
    char text[16];
    const uint32_t low = layout & 0xFFFF, high = layout >> 16;
    // 0x04070407 has equal words and prints as 00000407, while 0xF0020409 prints in full as
    // F0020409.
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
    for (;;) {
        current = desktop.window_layout(window);
        // Checked before each pause, so a quick answer costs no sleep. A window whose thread goes
        // away ends the loop with no layout, which the return below reports as not switched.
        if (!current || *current == layout || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {current, current && *current == layout};
}

bool activate_keyboard_layout(platform::desktop::Desktop& desktop, uint32_t layout) {
    // The thread writes this through a reference; joining it before the return keeps the variable
    // alive and makes the result visible here.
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
        activated = true;
    }).join();
    return activated;
}

std::optional<std::string> check_app_layout(const AppJob& job, platform::desktop::Desktop& desktop,
                                            platform::desktop::WindowHandle window) {
    if (!job.layout_check) return std::nullopt;
    const auto wanted = desktop.default_input_layout();  // SPI_GETDEFAULTINPUTLANG
    // With the default unknown or 0 there is no layout to ask for, so the window keeps its own.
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
    // Returned whether or not the switch took effect; only the log line tells the two outcomes
    // apart.
    return layout_text(*old);
}

}  // namespace mendrel::desktop
