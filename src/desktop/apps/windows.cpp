#include "desktop/apps/windows.hpp"

#include "desktop/worker/text_match.hpp"

namespace mendrel::desktop {

namespace {

bool belongs(const WorkerState& state, const WindowFacts& w) {
    if (!state.current_app) return false;
    if (state.app_pid) return w.process_id == *state.app_pid;
    return w.process_path == state.current_app->facts.program;
}

std::optional<WindowFacts> app_window(const WorkerState& state, std::optional<WindowHandle> handle) {
    if (!handle) return std::nullopt;
    auto facts = describe_window(state.desktop(), *handle);
    if (facts && belongs(state, *facts)) return facts;
    return std::nullopt;
}

}  // namespace

std::vector<WindowFacts> app_top_windows(const WorkerState& state) {
    std::vector<WindowFacts> out;
    if (!state.current_app) return out;
    for (const auto* w : state.desktop().windows()) {
        auto facts = describe_window(state.desktop(), w->handle);
        if (facts && belongs(state, *facts)) out.push_back(std::move(*facts));
    }
    return out;
}

Answer<WindowFacts> foreground_app_window(const WorkerState& state) {
    if (!state.current_app) return Failure::error("no app is open");
    if (auto w = app_window(state, state.desktop().foreground())) return *w;
    if (auto w = app_window(state, state.last_window)) return *w;
    if (auto w = app_window(state, state.main_window)) return *w;
    const auto all = app_top_windows(state);
    const WindowFacts* best = nullptr;
    for (const auto& w : all)
        if (!best || int64_t(w.width) * w.height >= int64_t(best->width) * best->height) best = &w;
    if (!best) return Failure::fail(state.current_app->facts.display_name + " has no open window");
    return *best;
}

Answer<WindowFacts> remember_app_window(WorkerState& state) {
    auto chosen = foreground_app_window(state);
    if (auto* w = std::get_if<WindowFacts>(&chosen)) state.last_window = w->window;
    return chosen;
}

std::vector<WindowFacts> app_windows_for_query(WorkerState& state, const std::optional<std::string>& window) {
    std::vector<WindowFacts> all = app_top_windows(state);
    if (all.empty()) return all;
    auto chosen = foreground_app_window(state);
    if (auto* c = std::get_if<WindowFacts>(&chosen)) {
        state.last_window = c->window;
        std::erase_if(all, [&](const WindowFacts& w) { return w.window == c->window; });
        all.insert(all.begin(), *c);
    }
    if (window) std::erase_if(all, [&](const WindowFacts& w) { return !contains_ignore_case(w.title, *window); });
    return all;
}

std::vector<Window> list_app_windows(WorkerState& state) {
    std::vector<Window> out;
    for (const auto& w : app_windows_for_query(state, std::nullopt)) out.push_back(window_record(w));
    return out;
}

Answer<std::monostate> bring_to_foreground(WorkerState& state, WindowHandle window) {
    auto& desktop = state.desktop();
    if (!desktop.window(window)) return Failure::fail("the window is no longer open");
    if (!input_desktop_is_default(desktop))
        return Failure::fail("the desktop is locked or shows the secure desktop; input is not possible");
    desktop.raise(window);
    if (desktop.foreground() != window) {
        std::string holder = "another window";
        if (auto fg = desktop.foreground())
            if (auto f = describe_window(desktop, *fg)) holder = f->title;
        return Failure::fail("the app did not come to the foreground; " + holder + " has the input");
    }
    return std::monostate{};
}

}  // namespace mendrel::desktop
