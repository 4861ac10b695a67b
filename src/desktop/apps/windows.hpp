#pragma once
// The open app's windows: which one requests act on, the list `windows`
// answers, and bringing a window to the foreground.

#include <optional>
#include <string>
#include <vector>

#include "desktop/worker/element_table.hpp"
#include "desktop/worker/window_facts.hpp"

namespace mendrel::desktop {

// The app's visible top-level windows, front first.
std::vector<WindowFacts> app_top_windows(const WorkerState& state);
Answer<WindowFacts> foreground_app_window(const WorkerState& state);
Answer<WindowFacts> remember_app_window(WorkerState& state);
std::vector<WindowFacts> app_windows_for_query(WorkerState& state, const std::optional<std::string>& window);
std::vector<Window> list_app_windows(WorkerState& state);
Answer<std::monostate> bring_to_foreground(WorkerState& state, WindowHandle window);

}  // namespace mendrel::desktop
