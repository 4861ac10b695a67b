/*
 * Turns an app name or profile into a StartTarget, then starts it, waits for a usable window, and
 * closes it again. Resolving touches no worker state; launching and closing share state.apps (the
 * open target, its pid and its windows) and state.job. launch_app first closes whatever is open,
 * starts the process inside a job, and only then records the app in the state, so a failed start
 * leaves no app open. When no window comes it calls close_app itself, so its failures also end
 * with nothing open.
 */
#include "desktop/apps/apps.hpp"

#include <algorithm>

#include "core/quote.hpp"
#include "core/text.hpp"
#include "desktop/apps/find_app.hpp"
#include "desktop/apps/installed_apps.hpp"
#include "desktop/apps/app_job.hpp"
#include "desktop/apps/windows.hpp"
#include "desktop/ui/query_eval.hpp"
#include "desktop/stderr_line.hpp"
#include "desktop/ui/text_match.hpp"
#include "platform/fs.hpp"
#include "platform/simulated_desktop/description.hpp"
#include "platform/simulated/processes.hpp"
#include "platform/pid.hpp"

namespace mendrel::desktop {

namespace pd = platform::desktop;

namespace {

// Also printed in the failure text of launch_app, which reads "within 30s" with this value.
constexpr auto kWindowWait = std::chrono::seconds(30);
constexpr auto kCloseWait = std::chrono::seconds(3);

// Removes every quote at both ends, not just one pair, and leaves quotes inside the text alone.
std::string strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

// Arguments are joined by single spaces without quoting, so one argument "a b" and two arguments
// "a" and "b" give the same text. The start itself uses the argument list, not this line.
std::string join_command_line(const std::string& path, const std::vector<std::string>& args) {
    std::string line = path;
    for (const auto& a : args) line += " " + a;
    return line;
}

// All three must hold: an absolute path, the extension .exe in any case, and an existing regular
// file. A bare notepad.exe fails the first test, so resolve_start_target looks it up among the
// installed apps instead.
bool names_exe_file(const std::string& path) {
    const platform::Path p(path);
    if (!p.is_absolute() || ascii_lower(p.extension().string()) != ".exe") return false;
    return platform::is_regular_file_at(p);
}

std::optional<std::string> expanded_folder(const std::optional<std::string>& folder) {
    if (!folder) return std::nullopt;
    std::string expanded = expand_env_text(*folder);
    // A folder that expands to nothing counts as not set, so it cannot replace the working folder
    // an installed app already has.
    if (expanded.empty()) return std::nullopt;
    return expanded;
}

uint32_t whole_ms_since(Clock::time_point start) {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The earlier of the two: a wait of 3 s with a budget ending in 1 s stops after 1 s, while a later
// budget never lengthens it.
Clock::time_point capped(Clock::time_point deadline, std::optional<Clock::time_point> budget) {
    return budget && *budget < deadline ? *budget : deadline;
}

// Packaged-app activation: the described program of that app id starts;
// the process id, or the system's text of the failure.
std::variant<uint32_t, std::string> activate_application(pd::Desktop& desktop, const std::string& app_id) {
    // Stays empty when no packaged app has this id; the program is then started without arguments.
    std::vector<std::string> args;
    for (const auto& app : desktop.description().packaged_apps)
        if (ascii_lower(app.id) == ascii_lower(app_id)) args = app.args;
    for (const auto& [path, program] : desktop.description().programs) {
        // The first program with this id decides the result: if its start fails, that error is
        // returned and no further program is tried.
        if (ascii_lower(program.app_id) != ascii_lower(app_id)) continue;
        try {
            return uint32_t(desktop.start_program(path, args, std::nullopt));
        } catch (const Error& e) {
            return e.display();
        }
    }
    return pd::hresult_text(pd::E_INVALIDARG);
}

}  // namespace

std::variant<StartTarget, std::string> resolve_installed(const std::string& query) {
    const std::vector<StartTarget> installed = installed_apps();
    auto found = find_app(app_records(installed), query);
    if (auto* message = std::get_if<std::string>(&found)) return *message;
    const std::string& name = std::get<App>(found).name;
    // find_app answers with a record, not a start target, so the target is looked up again by the
    // record's exact name. The text after the loop covers a name that matches none.
    for (const auto& t : installed)
        if (t.name == name) return t;
    return "no app " + quote_text(trim_unicode_space(query)) + " on this runner (mendrel-agent desktop apps lists them)";
}

std::variant<StartTarget, std::string> resolve_start_target(const std::string& app,
                                                            const std::optional<AppProfile>& profile,
                                                            const std::vector<std::string>& extra) {
    if (!profile) {
        auto resolved = resolve_installed(app);
        if (auto* message = std::get_if<std::string>(&resolved)) return *message;
        StartTarget t = std::move(std::get<StartTarget>(resolved));
        // Extra arguments apply only to a program; a packaged app keeps its target unchanged.
        // Without extras the listed command line is kept as it is.
        if (auto* program = std::get_if<ProgramTarget>(&t.target); program && !extra.empty()) {
            program->args = launch_args(program->args, program->path, std::nullopt, extra);
            t.command_line = join_command_line(program->path, program->args);
        }
        return t;
    }
    const std::string wanted(trim_unicode_space(profile->app));
    if (wanted.empty()) return "profile " + quote_text(app) + " has an empty app target";
    StartTarget t;
    // Quotes go before the variables are expanded, so a quoted path such as
    // "%ProgramFiles%\x\x.exe" can pass the file test. The installed-app lookup further down gets
    // the trimmed text without either step.
    const std::string path = expand_env_text(strip_quotes(wanted));
    if (names_exe_file(path)) {
        std::string stem = platform::Path(path).stem().string();
        if (stem.empty()) stem = app;
        t.name = slugify(app);
        // The title is the file's own description if it has one, else the requested name, else the
        // file stem when that name is blank.
        if (auto described = file_description(path)) t.title = *described;
        else t.title = trim_unicode_space(app).empty() ? stem : app;
        t.aliases = {app, slugify(stem)};
        t.kind = "exe";
        ProgramTarget program{path, launch_args({}, path, profile, extra), expanded_folder(profile->working_dir)};
        t.command_line = join_command_line(path, program.args);
        t.target = std::move(program);
    } else {
        auto resolved = resolve_installed(wanted);
        if (auto* message = std::get_if<std::string>(&resolved)) return *message;
        t = std::move(std::get<StartTarget>(resolved));
        if (auto* program = std::get_if<ProgramTarget>(&t.target)) {
            program->args = launch_args(program->args, program->path, profile, extra);
            // The profile's folder replaces the installed app's only when it expands to something.
            if (auto folder = expanded_folder(profile->working_dir)) program->working_dir = std::move(folder);
            t.command_line = join_command_line(program->path, program->args);
        }
    }
    t.child_processes = profile->child_processes;
    t.sap_scripting = profile->sap_scripting;
    // The requested name is added as an alias unless one already equals it apart from case, so the
    // target also answers to the name it was opened by.
    const bool listed = std::any_of(t.aliases.begin(), t.aliases.end(),
                                    [&](const std::string& a) { return ascii_lower(a) == ascii_lower(app); });
    if (!trim_unicode_space(app).empty() && !listed) t.aliases.push_back(app);
    return t;
}

void kill_app_processes(const StartTarget& target) {
    std::vector<platform::SessionProcess> members;
    // A process whose path is not known is passed over, since only the path can tie it to the
    // target.
    for (auto& p : platform::list_session_processes(pd::own_session()))
        if (p.path && process_belongs_to_app(target, *p.path)) members.push_back(std::move(p));
    // Terminated, not waited for: the close goes on at once.
    if (!members.empty()) platform::end_processes(members, std::chrono::milliseconds(0));
}

void close_app(WorkerState& state, std::optional<Clock::time_point> budget) {
    auto& apps = state.apps;
    if (!apps.app) return;
    // The target is moved out and the optional reset, because a moved-from optional still holds a
    // value and would count as an open app. The local copies of target and pid serve the rest of
    // the close.
    const StartTarget target = std::move(*apps.app);
    apps.app.reset();
    const auto pid = apps.process_id;
    auto& desktop = state.desktop();
    for (const auto& w : target_windows(desktop, target, pid)) desktop.close_window(w.window);
    const auto deadline = capped(Clock::now() + kCloseWait, budget);
    for (;;) {
        desktop.refresh();
        // Windows are looked for before the deadline is tested, so even a budget already used up
        // gets one refresh and one check.
        if (target_windows(desktop, target, pid).empty() || Clock::now() >= deadline) break;
        app_sleep(state, std::chrono::milliseconds(100));
    }
    kill_app_processes(target);
    apps.process_id.reset();
    if (pid) desktop.end_program(platform::Pid(*pid));
    std::optional<KeepProcess> keep;
    // Describes the closed app to end_launched_job so that its own processes stay out of the ended
    // list. A packaged app has no program path here and is matched by pid.
    if (pid) {
        const auto* program = std::get_if<ProgramTarget>(&target.target);
        keep = KeepProcess{*pid, program ? program->path : std::string()};
    }
    // Runs after the windows had their chance to close, since it kills whatever is left in the
    // job. It is given the same budget, so its wait ends there too.
    end_launched_job(state.job, keep, budget);
    apps.launched_window.reset();
    apps.last_window.reset();
}

namespace {

// "status 0", "killed by signal 9".
std::string program_end_text(const platform::ProcessEnd& end) {
    switch (end.kind) {
        case platform::ProcessEnd::Kind::exited: return "status " + std::to_string(end.value);
        case platform::ProcessEnd::Kind::killed: return "killed by signal " + std::to_string(end.value);
        case platform::ProcessEnd::Kind::other: break;
    }
    // Used for an end that is neither an exit nor a signal; it is worded to stand in the brackets
    // of the launch failure.
    return "how is unknown";
}

}  // namespace

Answer<Window> launch_app(WorkerState& state, const StartTarget& target) {
    const auto started = Clock::now();
    close_app(state);
    // close_app handles only the app recorded in the state; this also ends instances of the target
    // that were already running in the session without being recorded there.
    kill_app_processes(target);
    auto& desktop = state.desktop();
    uint32_t pid = 0;
    if (const auto* program = std::get_if<ProgramTarget>(&target.target)) {
        auto begun = start_in_job(state.job, desktop, program->path, program->args, program->working_dir);
        if (auto* message = std::get_if<std::string>(&begun))
            return Failure::fail("starting " + program->path + ": " + *message);
        pid = std::get<uint32_t>(begun);
    } else {
        const auto& id = std::get<PackagedTarget>(target.target).app_user_model_id;
        auto activated = activate_application(desktop, id);
        if (auto* message = std::get_if<std::string>(&activated))
            return Failure::fail("starting " + id + ": " + *message);
        pid = std::get<uint32_t>(activated);
        adopt_into_job(state.job, pid);
    }
    // Set before the wait, because close_app needs both values to clean up when no window appears.
    state.apps.app = target;
    state.apps.process_id = pid;
    // Counted from after the start, unlike the logged time, which includes closing the previous
    // app: 2 s of closing and 5 s until the window log about 7000 ms.
    const auto deadline = Clock::now() + kWindowWait;
    for (;;) {
        desktop.refresh();
        for (const auto& w : app_windows(state)) {
            // A window without a title, area or content does not count as usable and is looked at
            // again in the next round.
            if (w.title.empty() || w.width <= 0 || w.height <= 0 || !window_has_content(state.uia, w)) continue;
            if (w.minimized)
                if (auto* sim = desktop.window(w.window)) sim->spec.minimized = false;
            state.apps.launched_window = w.window;
            auto raised = bring_to_foreground(state, w.window);
            // Failing to raise the window is only logged; the launch still succeeds.
            if (auto* f = std::get_if<Failure>(&raised)) write_stderr_line(w.title + ": " + f->message);
            check_app_layout(state.job, desktop, w.window);
            write_stderr_line(target.name + " started (pid " + std::to_string(pid) + "), window " + w.title + " after " +
                              std::to_string(whole_ms_since(started)) + " ms");
            app_sleep(state, std::chrono::milliseconds(300));
            // Read again after the pause, so the answer carries the window's current facts; if the
            // window has gone by then, the earlier ones are used.
            auto now = describe_window(desktop, w.window);
            return window_record(now ? *now : w);
        }
        // A program that ended before any window of it showed will show
        // none: told at once, with how it ended.
        if (std::holds_alternative<ProgramTarget>(target.target))
            if (auto end = desktop.program_end(platform::Pid(pid))) {
                close_app(state);
                return Failure::fail(target.name + " exited before showing a window (" + program_end_text(*end) + ")");
            }
        // Tested after the windows, so one that appears in the last round still counts.
        if (Clock::now() >= deadline) {
            close_app(state);
            return Failure::fail(target.name + " showed no window within " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kWindowWait).count()) +
                                 "s");
        }
        app_sleep(state, std::chrono::milliseconds(200));
    }
}

}  // namespace mendrel::desktop
