#include "desktop/apps/cleanup.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "desktop/apps/cleanup_report.hpp"
#include "desktop/apps/input_state.hpp"
#include "desktop/apps/app_job.hpp"
#include "desktop/apps/tray.hpp"
#include "desktop/stderr_line.hpp"
#include "platform/fs.hpp"
#include "platform/machine.hpp"
#include "platform/os_error.hpp"
#include "platform/simulated/processes.hpp"
#include "platform/simulated/service.hpp"
#include "platform/simulated/sessions.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;
using namespace std::chrono;

namespace {

const std::vector<std::string_view> SHELL_WINDOW_CLASSES = {
    "Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Progman", "WorkerW", "NotifyIconOverflowWindow",
    "TopLevelWindowForOverflowXamlIsland", "Windows.UI.Core.CoreWindow", "EdgeUiInputTopWndClass",
    "DummyDWMListenerWindow", "ApplicationManager_ImmersiveShellWindow", "Shell_InputSwitchTopLevelWindow", "IME",
    "MSCTFIME UI",
};

bool is_shell_class(const std::string& name) {
    if (name.rfind("XamlExplorerHostIslandWindow", 0) == 0) return true;
    const std::string lower = ascii_lower(name);
    for (auto c : SHELL_WINDOW_CLASSES)
        if (ascii_lower(c) == lower) return true;
    return false;
}

std::string file_name_of(std::string_view path) {
    const size_t at = path.find_last_of("\\/");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

struct CleanWindow {
    std::string class_name;
    std::string title;
    std::string process_name;
    pd::WindowHandle handle = 0;
    uint32_t process_id = 0;
    bool visible = false;
};

std::vector<CleanWindow> collect_window_facts(const pd::Desktop& desktop,
                                              const std::map<uint32_t, std::string>& names) {
    std::vector<CleanWindow> out;
    for (const pd::SimWindow* w : desktop.windows()) {
        CleanWindow c;
        c.handle = w->handle;
        c.process_id = uint32_t(w->pid);
        c.title = w->spec.title;
        c.class_name = w->spec.class_name;
        auto it = names.find(c.process_id);
        if (it != names.end()) c.process_name = it->second;
        c.visible = true;  // the simulated desktop shows every window it lists
        out.push_back(std::move(c));
    }
    return out;
}

std::string env_or(const char* name, std::string fallback) {
    auto v = platform::env_bytes(name);
    return v && !v->empty() ? *v : fallback;
}

std::vector<std::string> collect_own_program_paths(CleanupMemory& memory,
                                                   const std::vector<platform::SessionProcess>& snapshot,
                                                   const std::string& own_path) {
    const std::string own_name = ascii_lower(file_name_of(own_path));
    std::vector<std::string> paths;
    for (const auto& p : snapshot) {
        if (!p.path || ascii_lower(*p.path) == ascii_lower(own_path)) continue;
        if (ascii_lower(file_name_of(*p.path)) != own_name) continue;
        paths.push_back(*p.path);
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::erase_if(paths, [&](const std::string& p) { return !is_same_file(memory, p, own_path); });
    return paths;
}

}  // namespace

CleanBudget::CleanBudget(WorkerState& state, milliseconds total)
    : memory_(state.cleanup), deadline_(Clock::now() + total) {
    memory_.deadline = steady_clock::now() + total;
}

CleanBudget::~CleanBudget() { memory_.deadline.reset(); }

milliseconds bounded_wait(const CleanupMemory& memory, milliseconds wanted) {
    const std::optional<steady_clock::time_point>& deadline = memory.deadline;
    if (!deadline) return wanted;
    const auto left = duration_cast<milliseconds>(*deadline - steady_clock::now());
    return std::max(milliseconds(0), std::min(wanted, left));
}

bool is_same_file(CleanupMemory& memory, const std::string& path, const std::string& other) {
    std::vector<CleanupMemory::SameFile>& entries = memory.same_files;
    const auto size_of = platform::file_size_of(path);
    if (!size_of.ok()) return false;
    const uint64_t size = size_of.value();
    const auto time_of = platform::modified_at(path);
    if (!time_of.ok()) return false;
    const platform::FileTime time = time_of.value();
    for (const auto& e : entries)
        if (ascii_lower(e.path) == ascii_lower(path) && e.size == size && e.time == time) return e.answer;
    bool answer = false;
    if (const auto other_size = platform::file_size_of(other); other_size.ok() && other_size.value() == size) {
        const auto a = platform::canonical_path(path);
        const auto b = platform::canonical_path(other);
        answer = a.ok() && b.ok() && a.value() == b.value();
    }
    entries.push_back({path, size, time, answer});
    return answer;
}

namespace {

// A pause between two looks at the desktop: 50 ms, or less to end at `until`.
void pause_before(steady_clock::time_point until) {
    std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(50), until - steady_clock::now()));
}

// One cleanup of the worker's desktop after a run, its steps in order.
class DesktopCleanup {
public:
    DesktopCleanup(WorkerState& state, std::optional<int64_t> since_ms)
        : state_(state),
          desktop_(state.desktop()),
          since_ms_(since_ms),
          own_pid_(uint32_t(platform::own_pid())),
          session_(desktop_.session()),
          own_sid_(platform::own_user_sid()),
          listed_(platform::list_session_processes(session_, own_sid_)) {}

    // The worker's own identity and what the cleanup keeps. The first
    // listing serves: the steps before the cleanup's first change start or
    // end no process.
    void find_what_stays(const std::vector<std::string>& spare) {
        context_.own_pid = own_pid_;
        for (const auto& p : listed_)
            if (p.pid == own_pid_) context_.own_start_ms = p.started_ms.value_or(0);
        try {
            context_.own_path = platform::current_exe().string();
        } catch (const std::exception&) {
        }
        if (!context_.own_path.empty())
            context_.own_program_paths = collect_own_program_paths(state_.cleanup, listed_, context_.own_path);
        context_.system_root = env_or(platform::env_names::kWindowsRoot, platform::system_root().string());
        for (const pd::SimWindow* w : desktop_.windows())
            if (w->spec.class_name == "Shell_TrayWnd" || w->spec.class_name == "Progman")
                context_.shell_pids.insert(uint32_t(w->pid));
        context_.spare = spare;
        context_.launched = std::exchange(state_.job.launched_names, {});
        baseline_ = std::exchange(state_.cleanup.baseline, std::nullopt);
    }

    // The processes the run left: those not in the baseline, or started
    // since the run began, and not kept.
    void end_left_processes() {
        if (!baseline_ && !since_ms_) return;
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<platform::SessionProcess> chosen;
            for (const auto& p : current()) {
                if (!p.runs_as_sid || !p.path) continue;
                if (baseline_ && baseline_->processes.count({p.pid, p.started_ms})) continue;
                if (since_ms_ && p.started_ms.value_or(INT64_MIN) < *since_ms_) continue;
                if (is_kept_process(p, context_)) continue;
                chosen.push_back(p);
            }
            if (chosen.empty()) break;
            changed_ = true;
            auto swept = platform::end_processes(chosen, bounded_wait(state_.cleanup, seconds(3)));
            for (auto& e : swept.ended) report_.ended.push_back(std::move(e));
            const bool failed = !swept.failed.empty();
            for (auto& f : swept.failed) report_.left.push_back(std::move(f));
            desktop_.refresh();  // the windows of ended programs go
            if (failed) break;
        }
    }

    // The visible windows of programs that are not spared, not in the
    // baseline (or, with none, those with a title).
    void close_left_windows() {
        std::map<uint32_t, std::string> names;
        std::set<uint32_t> closable;
        for (const auto& p : current()) {
            names[p.pid] = p.name;
            if (p.runs_as_sid && !is_spared_or_own_program(p, context_)) closable.insert(p.pid);
        }
        std::vector<CleanWindow> chosen;
        for (auto& w : collect_window_facts(desktop_, names)) {
            if (!w.visible || w.process_id == own_pid_ || !closable.count(w.process_id) || is_shell_class(w.class_name))
                continue;
            if (baseline_ ? baseline_->windows.count(w.handle) > 0 : trim_unicode_space(w.title).empty()) continue;
            chosen.push_back(std::move(w));
        }
        if (chosen.empty()) return;
        changed_ = true;  // a program may end with its last window
        for (const auto& w : chosen) desktop_.close_window(w.handle);
        const auto until = steady_clock::now() + bounded_wait(state_.cleanup, seconds(2));
        auto any_left = [&] {
            return std::any_of(chosen.begin(), chosen.end(),
                               [&](const CleanWindow& w) { return desktop_.window(w.handle) != nullptr; });
        };
        while (any_left() && steady_clock::now() < until) {
            pause_before(until);
            desktop_.refresh();
        }
        for (const auto& w : chosen) {
            const std::string inner = fmt::format("{} ({})", w.title, w.process_name);
            if (desktop_.window(w.handle))
                report_.left.push_back("the window " + inner + " does not close");
            else
                report_.closed.push_back(inner);
        }
    }

    // The clipboard and its history.
    void clear_clipboard() {
        if (desktop_.count_clipboard_formats() > 0) {
            const auto until = steady_clock::now() + bounded_wait(state_.cleanup, seconds(1));
            int error = desktop_.open_clipboard();
            while (error != 0 && steady_clock::now() < until) {
                pause_before(until);
                error = desktop_.open_clipboard();
            }
            if (error == 0) {
                desktop_.empty_clipboard();
                report_.clipboard = true;
            } else {
                report_.left.push_back("the clipboard stays as the run left it: another program holds it (" +
                                       platform::os_error_text(error) + ")");
            }
        }
        if (desktop_.clipboard_history_enabled().value_or(false)) report_.history = desktop_.clear_clipboard_history();
    }

    // The input state, only on a desktop that takes input.
    void restore_input() {
        switch (worker_tray().current_usable()) {
            case Usable::active:
            case Usable::paused:
                restore_input_state(desktop_, report_,
                                    [&](milliseconds wanted) { return bounded_wait(state_.cleanup, wanted); });
                break;
            case Usable::secure_desktop:
                report_.left.push_back(
                    "the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)");
                break;
            case Usable::locked:
            case Usable::disconnected: break;
        }
    }

    // The baseline for the next cleanup: what is there now, when nothing
    // was left; else the one this cleanup started from.
    void keep_baseline() {
        if (report_.left.empty()) {
            CleanupMemory::Baseline fresh;
            for (const auto& p : current())
                if (p.runs_as_sid) fresh.processes.insert({p.pid, p.started_ms});
            for (const auto& w : collect_window_facts(desktop_, {}))
                if (w.visible) fresh.windows.insert(w.handle);
            baseline_ = std::move(fresh);
        }
        state_.cleanup.baseline = std::move(baseline_);
    }

    Cleaned& report() { return report_; }

private:
    // The session's processes, listed again after a step changed them.
    const std::vector<platform::SessionProcess>& current() {
        if (changed_) {
            listed_ = platform::list_session_processes(session_, own_sid_);
            changed_ = false;
        }
        return listed_;
    }

    WorkerState& state_;
    pd::Desktop& desktop_;
    const std::optional<int64_t> since_ms_;
    const uint32_t own_pid_;
    const uint32_t session_;
    const platform::Sid own_sid_;
    std::vector<platform::SessionProcess> listed_;
    bool changed_ = false;
    CleanContext context_;
    std::optional<CleanupMemory::Baseline> baseline_;
    Cleaned report_;
};

// The summary line on the standard error.
void write_cleanup_summary(const Cleaned& report) {
    std::string done;
    for (const auto& t : format_cleanup_report(report, true)) done += (done.empty() ? "" : "; ") + t;
    std::string left;
    for (const auto& t : report.left) left += (left.empty() ? "" : "; ") + t;
    write_stderr_line(fmt::format("cleanup in {} ms: {}{}", report.ms, done.empty() ? "nothing to do" : done,
                                  left.empty() ? "" : "; left: " + left));
}

}  // namespace

Answer<Cleaned> clean_worker_desktop(WorkerState& state, std::optional<int64_t> since_ms,
                                     const std::vector<std::string>& spare) {
    state.job.layout_check = true;
    const auto started = steady_clock::now();
    std::vector<std::string> ended = std::exchange(state.job.ended, {});
    DesktopCleanup cleanup(state, since_ms);
    cleanup.report().ended = std::move(ended);
    cleanup.find_what_stays(spare);
    cleanup.end_left_processes();
    cleanup.close_left_windows();
    cleanup.clear_clipboard();
    cleanup.restore_input();
    cleanup.keep_baseline();
    Cleaned report = std::move(cleanup.report());
    report.ms = uint64_t(duration_cast<milliseconds>(steady_clock::now() - started).count());
    write_cleanup_summary(report);
    return report;
}

}  // namespace mendrel::desktop
