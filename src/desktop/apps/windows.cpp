#include "desktop/apps/windows.hpp"

#include <thread>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "desktop/ui/text_match.hpp"
#include "platform/executable_path.hpp"

namespace mendrel::desktop {

namespace {

constexpr std::string_view kMenuClass = "#32768";

bool same_ascii(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// The file name after the last "\" or "/".
std::string_view last_component(std::string_view path) {
    const size_t at = path.find_last_of("\\/");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::string_view without_exe(std::string_view name) {
    if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
    return name;
}

bool matches_child_process(const StartTarget& target, const std::string& process_path) {
    const std::string_view file = last_component(process_path);
    if (file.empty()) return false;
    for (const auto& entry : target.child_processes) {
        const std::string_view trimmed = trim_unicode_space(entry);
        if (trimmed.empty()) continue;
        const std::string_view wanted = last_component(trimmed);
        if (same_ascii(file, wanted) || same_ascii(without_exe(file), without_exe(wanted))) return true;
    }
    return false;
}

bool in_package_folder(const std::string& app_id, const std::string& process_path) {
    std::string_view family = app_id;
    family = family.substr(0, family.find('!'));
    std::string name(family), publisher;
    if (const size_t us = family.rfind('_'); us != std::string_view::npos) {
        name = std::string(family.substr(0, us));
        publisher = std::string(family.substr(us + 1));
    }
    const std::string path = unicode::to_lower(process_path);
    return path.find("\\windowsapps\\" + unicode::to_lower(name) + "_") != std::string::npos &&
           path.find("_" + unicode::to_lower(publisher) + "\\") != std::string::npos;
}

std::optional<WindowFacts> usable_app_window(const WorkerState& state, std::optional<WindowHandle> handle) {
    if (!handle || !state.apps.app) return std::nullopt;
    auto facts = describe_window(state.desktop(), *handle);
    if (facts && window_belongs_to_app(*state.apps.app, state.apps.process_id, *facts)) return facts;
    return std::nullopt;
}

}  // namespace

void app_sleep(const WorkerState& state, std::chrono::milliseconds d) {
    if (state.apps.sleep) state.apps.sleep(d);
    else std::this_thread::sleep_for(d);
}

bool process_belongs_to_app(const StartTarget& target, const std::string& process_path) {
    if (matches_child_process(target, process_path)) return true;
    if (const auto* program = std::get_if<ProgramTarget>(&target.target)) return platform::same_executable(process_path, program->path);
    return in_package_folder(std::get<PackagedTarget>(target.target).app_user_model_id, process_path);
}

bool window_belongs_to_app(const StartTarget& target, std::optional<uint32_t> process_id, const WindowFacts& window) {
    if (window.class_name == "MSCTFIME UI" || window.class_name == "IME") return false;
    if (matches_child_process(target, window.process_path)) return true;
    if (const auto* program = std::get_if<ProgramTarget>(&target.target)) {
        if (platform::same_executable(window.process_path, program->path)) return true;
        return process_id && window.process_id == *process_id;
    }
    const auto& id = std::get<PackagedTarget>(target.target).app_user_model_id;
    if (window.app_id && same_ascii(*window.app_id, id)) return true;
    return in_package_folder(id, window.process_path);
}

std::vector<WindowFacts> target_windows(const platform::desktop::Desktop& desktop, const StartTarget& target,
                                        std::optional<uint32_t> process_id) {
    std::vector<WindowFacts> out;
    for (const auto* w : desktop.windows()) {
        auto facts = describe_window(desktop, w->handle);
        if (facts && window_belongs_to_app(target, process_id, *facts)) out.push_back(std::move(*facts));
    }
    return out;
}

std::vector<WindowFacts> app_windows(const WorkerState& state) {
    if (!state.apps.app) return {};
    return target_windows(state.desktop(), *state.apps.app, state.apps.process_id);
}

Answer<WindowFacts> foreground_app_window(WorkerState& state) {
    if (!state.apps.app) return Failure::error("no app is open");
    if (auto w = usable_app_window(state, state.desktop().foreground())) return *w;
    if (auto w = usable_app_window(state, state.apps.last_window)) return *w;
    if (auto w = usable_app_window(state, state.apps.launched_window)) return *w;
    const auto all = app_windows(state);
    const WindowFacts* best = nullptr;
    for (const auto& w : all)
        if (!best || int64_t(w.width) * w.height >= int64_t(best->width) * best->height) best = &w;
    if (!best) return Failure::fail(state.apps.app->name + " has no open window");
    return *best;
}

Answer<WindowFacts> focus_app_window(WorkerState& state) {
    auto chosen = foreground_app_window(state);
    if (auto* w = std::get_if<WindowFacts>(&chosen)) state.apps.last_window = w->window;
    return chosen;
}

std::vector<WindowFacts> list_app_windows(WorkerState& state, const std::optional<std::string>& title_filter) {
    auto chosen = focus_app_window(state);
    std::vector<WindowFacts> all = app_windows(state);
    if (auto* c = std::get_if<WindowFacts>(&chosen)) {
        auto it = std::find_if(all.begin(), all.end(), [&](const WindowFacts& w) { return w.window == c->window; });
        if (it != all.end()) std::rotate(all.begin(), it, it + 1);
    }
    if (title_filter)
        std::erase_if(all, [&](const WindowFacts& w) { return !contains_ignore_case(w.title, *title_filter); });
    return all;
}

std::vector<Window> list_windows(WorkerState& state) {
    std::vector<Window> out;
    for (const auto& w : list_app_windows(state, std::nullopt)) out.push_back(window_record(w));
    return out;
}

Answer<std::monostate> bring_to_foreground(WorkerState& state, WindowHandle window) {
    auto& desktop = state.desktop();
    if (!usable_app_window(state, window)) return Failure::fail("the window is no longer open");
    if (!input_desktop_is_default(desktop))
        return Failure::error("the desktop is locked or shows the secure desktop; input is not possible");
    const auto& target = *state.apps.app;
    const auto pid = state.apps.process_id;
    const auto foreground = desktop.foreground();
    std::optional<WindowFacts> front = foreground ? describe_window(desktop, *foreground) : std::nullopt;
    const bool menu_in_front = front && front->class_name == kMenuClass;
    bool app_menu_open = false;
    for (const auto* w : desktop.windows()) {
        if (w->spec.class_name != kMenuClass) continue;
        if (auto facts = describe_window(desktop, w->handle); facts && window_belongs_to_app(target, pid, *facts))
            app_menu_open = true;
    }
    front = foreground ? describe_window(desktop, *foreground) : std::nullopt;
    const bool front_is_app = front && window_belongs_to_app(target, pid, *front);
    if (menu_in_front || (front_is_app && (front->window == window || app_menu_open))) {
        state.apps.last_window = menu_in_front ? front->window : window;
        return std::monostate{};
    }
    // Forced forward: restored when minimized, raised and activated.
    desktop.raise(window);
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto now_front = desktop.foreground();
        front = now_front ? describe_window(desktop, *now_front) : std::nullopt;
        if (front && window_belongs_to_app(target, pid, *front)) {
            state.apps.last_window = front->window;
            return std::monostate{};
        }
        if (Clock::now() >= deadline) break;
        app_sleep(state, std::chrono::milliseconds(25));
    }
    const std::string holder = front ? front->title + " (" + front->process_path + ")" : "no window";
    return Failure::error("the app did not come to the foreground; " + holder + " has the input");
}

}  // namespace mendrel::desktop
