#pragma once
// The apps the worker can open (its profiles), and starting and closing the
// current app.

#include <optional>
#include <string>
#include <vector>

#include "desktop/worker/element_table.hpp"
#include "desktop/worker/window_facts.hpp"

namespace mendrel::desktop {

Answer<std::vector<App>> list_apps(const ProfileMap& profiles);
Answer<LaunchFacts> resolve_app(const platform::desktop::SimDesktop& desktop, const std::string& app,
                                const std::optional<AppProfile>& profile, const std::vector<std::string>& extra_args);
Answer<WindowFacts> launch_app(WorkerState& state, const LaunchFacts& facts);
void close_app(WorkerState& state);

}  // namespace mendrel::desktop
