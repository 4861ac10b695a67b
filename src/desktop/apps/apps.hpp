#pragma once
// Resolving an app by name or profile to what the worker starts, and
// starting, closing and ending the open app.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "desktop/ui/start_target.hpp"
#include "desktop/ui/element_table.hpp"
#include "desktop/ui/window_facts.hpp"

namespace mendrel::desktop {

// The installed app that `find_app` finds for the query, or its error text.
std::variant<StartTarget, std::string> resolve_installed(const std::string& query);
// What `open` and `start_app` start: the installed app, or the program or
// app a profile names, with the profile's and the request's arguments.
std::variant<StartTarget, std::string> resolve_start_target(const std::string& app,
                                                            const std::optional<AppProfile>& profile,
                                                            const std::vector<std::string>& extra);

// Closes what is open, starts the target and waits for its first usable
// window, which comes forward.
Answer<Window> launch_app(WorkerState& state, const StartTarget& target);
// Closes the open app: WM_CLOSE, up to 3 s for its windows to go, then its
// processes and its job end. With a budget, no wait goes past it.
void close_app(WorkerState& state, std::optional<Clock::time_point> budget = std::nullopt);
// Ends the processes of the worker's session that belong to the target.
void kill_app_processes(const StartTarget& target);

}  // namespace mendrel::desktop
