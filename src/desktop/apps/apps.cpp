#include "desktop/apps/apps.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "desktop/apps/windows.hpp"
#include "desktop/worker/stderr_line.hpp"
#include "desktop/worker/text_match.hpp"

namespace mendrel::desktop {

namespace {

using Clock = std::chrono::steady_clock;

// How long a started app may take to show its window.
constexpr auto kWindowWait = std::chrono::seconds(10);

}  // namespace

Answer<std::vector<App>> list_apps(const ProfileMap& profiles) {
    std::vector<App> apps;
    for (const auto& [name, profile] : profiles) {
        App app;
        app.name = name;
        app.title = name;
        if (auto slug = slugify(name); !slug.empty()) app.aliases.push_back(slug);
        app.kind = "profile";
        app.target = profile.app;
        apps.push_back(std::move(app));
    }
    return apps;
}

Answer<LaunchFacts> resolve_app(const platform::desktop::SimDesktop& desktop, const std::string& app,
                                const std::optional<AppProfile>& profile, const std::vector<std::string>& extra_args) {
    LaunchFacts facts;
    facts.name = app;
    facts.display_name = app;
    facts.profile = profile;
    if (profile) {
        facts.program = profile->app;
        facts.args = profile->args;
        facts.working_dir = profile->working_dir;
    } else if (std::filesystem::path(app).is_absolute()) {
        facts.program = app;
    } else {
        // A program of the desktop by its file name or stem.
        for (const auto& [path, program] : desktop.description().programs) {
            const std::filesystem::path p(path);
            if (ascii_lower(p.filename().string()) == ascii_lower(app) || ascii_lower(p.stem().string()) == ascii_lower(app)) {
                facts.program = path;
                break;
            }
        }
        if (facts.program.empty()) return Failure::error("unknown app " + quote_text(app) + "; give it a profile");
    }
    facts.args.insert(facts.args.end(), extra_args.begin(), extra_args.end());
    return facts;
}

Answer<WindowFacts> launch_app(WorkerState& state, const LaunchFacts& facts) {
    close_app(state);
    auto& desktop = state.desktop();
    const auto started = Clock::now();
    pid_t pid = 0;
    try {
        pid = desktop.start_program(facts.program, facts.args, facts.working_dir);
    } catch (const Error& e) {
        return Failure::fail("starting " + facts.display_name + ": " + e.display());
    }
    state.app_pid = uint32_t(pid);
    state.current_app = CurrentApp{facts, {}};
    for (;;) {
        desktop.refresh();
        auto windows = app_top_windows(state);
        if (!windows.empty()) {
            const WindowFacts& w = windows.front();
            state.main_window = w.window;
            state.current_app->title = w.title;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
            write_stderr_line(escape_controls(facts.display_name) + " started (pid " + std::to_string(pid) +
                              "), window " + escape_controls(quote_text(w.title)) + " after " + std::to_string(ms) +
                              " ms");
            return w;
        }
        if (!desktop.running(pid) || Clock::now() - started > kWindowWait) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    close_app(state);
    return Failure::fail(facts.display_name + " showed no window within " +
                         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kWindowWait).count()) + "s");
}

void close_app(WorkerState& state) {
    if (!state.current_app) return;
    auto& desktop = state.desktop();
    for (const auto& w : app_top_windows(state)) desktop.close_window(w.window);
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (!app_top_windows(state).empty() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        desktop.refresh();
    }
    if (state.app_pid) {
        desktop.end_program(pid_t(*state.app_pid));
        state.app_pid.reset();
    }
    state.current_app.reset();
    state.main_window.reset();
    state.last_window.reset();
}

}  // namespace mendrel::desktop
