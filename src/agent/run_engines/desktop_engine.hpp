#pragma once
// The desktop worker of the desktop engine: its start in the way the
// desktop mode says, the one worker every run obtains (started and set up
// when there is none or it has stopped), its app list and screen, the
// allow-list check of a run's app, and the engine's desktop operations.

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/run_engines/engines.hpp"
#include "agent/run_engines/desktop_app_check.hpp"
#include "core/result.hpp"
#include "desktop/client.hpp"

namespace mendrel::agent {

// A started worker, or the text of the failure.
using WorkerStart = Result<std::shared_ptr<desktop::WorkerClient>, std::string>;

// Starts one new worker as the desktop mode says and greets it; its lines
// are masked as the desktop's last run or session left them until a run
// sets its own.
boost::asio::awaitable<WorkerStart> start_worker_in_session(const Engines& engines);

// The engine's worker: the running one while its link is open, else a new
// one, set up (profiles, app names, screen, cleanup, notice) before anybody
// else gets it. Callers queue in arrival order.
boost::asio::awaitable<WorkerStart> ensure_desktop_worker(Engines& engines);

// The app names a runner reports as usable: the listed apps the allow-list
// names (name, title, aliases) and the admitted profiles; sorted, no
// duplicates.
std::vector<std::string> allowed_app_names(const std::vector<desktop::App>& apps,
                                           const std::vector<std::string>& desktop_apps,
                                           const desktop::ProfileMap& profiles);

// The worker's apps (`apps` within 60 s; a worker that does not answer is
// ended), or the failure text.
boost::asio::awaitable<Result<std::vector<desktop::App>, std::string>> list_worker_apps(
    std::shared_ptr<desktop::WorkerClient> worker);

inline constexpr Clock::duration kAppsDeadline = std::chrono::seconds(60);
inline constexpr Clock::duration kScreenDeadline = std::chrono::seconds(5);
inline constexpr Clock::duration kNoticeDeadline = std::chrono::seconds(5);

// Stores the worker's screen in the desktop status when it answers `state`
// within 5 s; otherwise nothing changes and the worker keeps running.
boost::asio::awaitable<void> refresh_worker_screen(Engines& engines, std::shared_ptr<desktop::WorkerClient> worker);

// Between runs, when no run holds the desktop: the running worker's answer
// to `state` (within 5 s) refreshes the desktop status's screen. Starts no
// worker.
boost::asio::awaitable<void> refresh_desktop_state(Engines& engines);

// The app text a run starts, or the refusal that follows "desktop: ".
// Refreshes the usable app names on the way.
boost::asio::awaitable<std::variant<std::string, AppRefusal>> check_run_app(
    Engines& engines, std::shared_ptr<desktop::WorkerClient> worker, std::string app);

// Gives the engines their desktop operations over these functions.
void install_desktop_sessions(Engines& engines);

}  // namespace mendrel::agent
