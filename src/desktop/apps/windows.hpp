#pragma once
// The open app's windows: which windows belong to it, the one input goes
// to, the list lookups and `windows` answer, and bringing a window to the
// foreground before any physical input.

#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/start_target.hpp"
#include "desktop/ui/element_table.hpp"
#include "desktop/ui/window_facts.hpp"

namespace mendrel::desktop {

// Whether the window is one of the target's (the started process id is
// used for a program target whose path differs).
bool window_belongs_to_app(const StartTarget& target, std::optional<uint32_t> process_id, const WindowFacts& window);
// Whether a process, by its image path alone, is one of the target's.
bool process_belongs_to_app(const StartTarget& target, const std::string& process_path);

// All windows of the target, in enumeration order.
std::vector<WindowFacts> target_windows(const platform::desktop::Desktop& desktop, const StartTarget& target,
                                        std::optional<uint32_t> process_id);
std::vector<WindowFacts> app_windows(const WorkerState& state);
Answer<WindowFacts> foreground_app_window(WorkerState& state);
Answer<WindowFacts> focus_app_window(WorkerState& state);
// The app's windows, its foreground window first, kept when their title
// contains `title_filter`.
std::vector<WindowFacts> list_app_windows(WorkerState& state, const std::optional<std::string>& title_filter);
std::vector<Window> list_windows(WorkerState& state);
Answer<std::monostate> bring_to_foreground(WorkerState& state, WindowHandle window);

// The app's wait between looks: the state's sleep, else a real one.
void app_sleep(const WorkerState& state, std::chrono::milliseconds d);

}  // namespace mendrel::desktop
