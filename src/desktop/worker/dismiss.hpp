#pragma once
// Dismissing unexpected windows by the test's rules, and opening the
// test's app.

#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/element_table.hpp"

namespace mendrel::desktop {

bool dismiss_windows(WorkerState& state, std::optional<WindowHandle> window);
Answer<Window> open_app(WorkerState& state, const std::string& app, const std::optional<std::string>& context,
                        const std::optional<AppProfile>& profile, const std::vector<std::string>& extra_args);

}  // namespace mendrel::desktop
