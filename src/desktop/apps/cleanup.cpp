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
#include "desktop/apps/job.hpp"
#include "desktop/apps/tray.hpp"
#include "desktop/stderr_line.hpp"
#include "platform/fs.hpp"
#include "platform/machine.hpp"
#include "platform/os_error.hpp"
#include "platform/processes.hpp"
#include "platform/service.hpp"
#include "platform/sessions.hpp"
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

Answer<Cleaned> clean_worker_desktop(WorkerState& state, std::optional<int64_t> since_ms,
                                     const std::vector<std::string>& spare) {
    pd::Desktop& desktop = state.desktop();
    // 1, 2.
    state.job.layout_check = true;
    const auto started = steady_clock::now();
    Cleaned report;
    report.ended = std::exchange(state.job.ended, {});

    // 3-9: the worker's own identity and the keep context.
    const uint32_t own_pid = uint32_t(platform::own_pid());
    const uint32_t session = desktop.session();
    const platform::Sid own_sid = platform::own_user_sid();
    // One listing serves every step until the cleanup changes something:
    // the steps between do not start or end processes.
    std::vector<platform::SessionProcess> listed = platform::list_session_processes(session, own_sid);
    bool changed = false;
    auto current = [&]() -> const std::vector<platform::SessionProcess>& {
        if (changed) {
            listed = platform::list_session_processes(session, own_sid);
            changed = false;
        }
        return listed;
    };
    const auto& first = listed;
    CleanContext context;
    context.own_pid = own_pid;
    for (const auto& p : first)
        if (p.pid == own_pid) context.own_start_ms = p.started_ms.value_or(0);
    try {
        context.own_path = platform::current_exe().string();
    } catch (const std::exception&) {
    }
    if (!context.own_path.empty()) context.own_program_paths = collect_own_program_paths(state.cleanup, first, context.own_path);
    context.system_root = env_or(platform::env_names::kWindowsRoot, platform::system_root().string());
    for (const pd::SimWindow* w : desktop.windows())
        if (w->spec.class_name == "Shell_TrayWnd" || w->spec.class_name == "Progman")
            context.shell_pids.insert(uint32_t(w->pid));
    context.spare = spare;
    context.launched = std::exchange(state.job.launched_names, {});

    // 10.
    std::optional<CleanupMemory::Baseline> baseline = std::exchange(state.cleanup.baseline, std::nullopt);

    // 11: processes the run left.
    if (baseline || since_ms) {
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<platform::SessionProcess> chosen;
            for (const auto& p : current()) {
                if (!p.runs_as_sid || !p.path) continue;
                if (baseline && baseline->processes.count({p.pid, p.started_ms})) continue;
                if (since_ms && p.started_ms.value_or(INT64_MIN) < *since_ms) continue;
                if (is_kept_process(p, context)) continue;
                chosen.push_back(p);
            }
            if (chosen.empty()) break;
            changed = true;
            auto swept = platform::end_processes(chosen, bounded_wait(state.cleanup, seconds(3)));
            for (auto& e : swept.ended) report.ended.push_back(std::move(e));
            const bool failed = !swept.failed.empty();
            for (auto& f : swept.failed) report.left.push_back(std::move(f));
            desktop.refresh();  // the windows of ended programs go
            if (failed) break;
        }
    }

    // 12: windows.
    {
        std::map<uint32_t, std::string> names;
        std::set<uint32_t> closable;
        for (const auto& p : current()) {
            names[p.pid] = p.name;
            if (p.runs_as_sid && !is_spared_or_own_program(p, context)) closable.insert(p.pid);
        }
        std::vector<CleanWindow> chosen;
        for (auto& w : collect_window_facts(desktop, names)) {
            if (!w.visible || w.process_id == own_pid || !closable.count(w.process_id) || is_shell_class(w.class_name))
                continue;
            if (baseline ? baseline->windows.count(w.handle) > 0 : trim_unicode_space(w.title).empty()) continue;
            chosen.push_back(std::move(w));
        }
        if (!chosen.empty()) {
            changed = true;  // a program may end with its last window
            for (const auto& w : chosen) desktop.close_window(w.handle);
            const auto until = steady_clock::now() + bounded_wait(state.cleanup, seconds(2));
            auto any_left = [&] {
                return std::any_of(chosen.begin(), chosen.end(),
                                   [&](const CleanWindow& w) { return desktop.window(w.handle) != nullptr; });
            };
            while (any_left() && steady_clock::now() < until) {
                std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(50), until - steady_clock::now()));
                desktop.refresh();
            }
            for (const auto& w : chosen) {
                const std::string inner = fmt::format("{} ({})", w.title, w.process_name);
                if (desktop.window(w.handle)) report.left.push_back("the window " + inner + " does not close");
                else report.closed.push_back(inner);
            }
        }
    }

    // 13: the clipboard and its history.
    if (desktop.count_clipboard_formats() > 0) {
        const auto until = steady_clock::now() + bounded_wait(state.cleanup, seconds(1));
        int error = desktop.open_clipboard();
        while (error != 0 && steady_clock::now() < until) {
            std::this_thread::sleep_for(std::min<steady_clock::duration>(milliseconds(50), until - steady_clock::now()));
            error = desktop.open_clipboard();
        }
        if (error == 0) {
            desktop.empty_clipboard();
            report.clipboard = true;
        } else {
            report.left.push_back("the clipboard stays as the run left it: another program holds it (" +
                                  platform::os_error_text(error) + ")");
        }
    }
    if (desktop.clipboard_history_enabled().value_or(false)) report.history = desktop.clear_clipboard_history();

    // 14, 15: the input state, only on a desktop that takes input.
    switch (worker_tray().current_usable()) {
        case Usable::active:
        case Usable::paused:
            restore_input_state(desktop, report,
                                [&](milliseconds wanted) { return bounded_wait(state.cleanup, wanted); });
            break;
        case Usable::secure_desktop:
            report.left.push_back("the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)");
            break;
        case Usable::locked:
        case Usable::disconnected: break;
    }

    // 16: the baseline for the next cleanup.
    if (report.left.empty()) {
        CleanupMemory::Baseline fresh;
        for (const auto& p : current())
            if (p.runs_as_sid) fresh.processes.insert({p.pid, p.started_ms});
        for (const auto& w : collect_window_facts(desktop, {}))
            if (w.visible) fresh.windows.insert(w.handle);
        baseline = std::move(fresh);
    }
    state.cleanup.baseline = std::move(baseline);

    // 17: the summary line.
    report.ms = uint64_t(duration_cast<milliseconds>(steady_clock::now() - started).count());
    std::string done;
    for (const auto& t : format_cleanup_report(report, true)) done += (done.empty() ? "" : "; ") + t;
    std::string left;
    for (const auto& t : report.left) left += (left.empty() ? "" : "; ") + t;
    write_stderr_line(fmt::format("cleanup in {} ms: {}{}", report.ms, done.empty() ? "nothing to do" : done,
                                  left.empty() ? "" : "; left: " + left));
    return report;
}

}  // namespace mendrel::desktop
