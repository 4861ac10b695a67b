#include "desktop/worker/dismiss.hpp"

#include <chrono>
#include <thread>

#include "desktop/apps/apps.hpp"
#include "desktop/apps/tray.hpp"
#include "desktop/apps/windows.hpp"
#include "desktop/ui/input.hpp"
#include "desktop/apps/options.hpp"
#include "desktop/stderr_line.hpp"
#include "desktop/ui/text_match.hpp"

namespace mendrel::desktop {

bool dismiss_windows(WorkerState& state, std::optional<WindowHandle> window) {
    if (state.dismiss_rules.empty()) return false;
    auto& desktop = state.desktop();
    std::vector<WindowFacts> candidates;
    auto offer = [&](std::optional<WindowHandle> handle) {
        if (!handle || handle == state.apps.launched_window) return;
        for (const auto& c : candidates)
            if (c.window == *handle) return;
        if (auto facts = describe_window(desktop, *handle)) candidates.push_back(*facts);
    };
    offer(window);
    offer(desktop.foreground());
    for (const auto* w : desktop.windows()) offer(w->handle);

    for (const auto& candidate : candidates) {
        const DismissRule* rule = match_dismiss_rule(state.dismiss_rules, candidate.title);
        if (!rule) continue;
        write_stderr_line("dismissing unexpected window " + candidate.title + " (matched rule " + rule->window + ")");
        bool applied = false;
        if (!rule->click && !rule->press) {
            desktop.close_window(candidate.window);  // WM_CLOSE
            applied = true;
        } else {
            // Keys and clicks go only to a window that came to the front.
            auto raised = bring_to_foreground(state, candidate.window);
            if (std::holds_alternative<Failure>(raised)) continue;
            if (rule->click) {
                auto clicked = dismiss_click(state.uia, candidate, *rule->click);
                applied = std::holds_alternative<bool>(clicked) && std::get<bool>(clicked);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                applied = !press_keys(desktop, *rule->press);
            }
        }
        if (!applied) continue;
        const auto start = std::chrono::steady_clock::now();
        while (describe_window(desktop, candidate.window) &&
               std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            desktop.refresh();
        }
        return true;
    }
    return false;
}

Answer<Window> open_app(WorkerState& state, const std::string& app, const std::optional<std::string>& context,
                        const std::optional<AppProfile>& profile, const std::vector<std::string>& extra_args) {
    if (worker_tray().paused()) return Failure::error("tests are paused on this desktop (its Mendrel tray icon)");
    clear_element_table(state.uia);
    state.sap.clear();
    state.dismiss_rules.clear();
    std::optional<AppProfile> chosen = profile;
    if (!chosen)
        if (auto found = find_named_profile(state.profiles, app)) chosen = found->second;
    auto resolved = resolve_start_target(app, chosen, extra_args);
    if (auto* message = std::get_if<std::string>(&resolved)) return Failure::error(*message);
    const StartTarget& target = std::get<StartTarget>(resolved);
    worker_tray().post_update(context ? *context + " in " + target.name : target.name);
    auto launched = launch_app(state, target);
    if (auto* f = std::get_if<Failure>(&launched)) {
        worker_tray().post_update("idle");
        return *f;
    }
    worker_tray().start_watch();
    return std::get<Window>(launched);
}

}  // namespace mendrel::desktop
