// The cleanups that frame every desktop run: the one before refuses the run
// on a desktop that is not clean, the one after reports what the run left.
// Both keep the run start, the cleanup outcome and desktop-run.json in step.

#include "agent/run_engines/cleanup_run.hpp"

#include <fmt/format.h>

#include "agent/run_engines/cleanup/clean_desktop.hpp"
#include "agent/run_engines/cleanup/markers.hpp"
#include "agent/run_engines/desktop_engine.hpp"
#include "core/clock.hpp"
#include "desktop/client.hpp"

namespace mendrel::agent {

namespace {

bool user_mode(const Engines& engines) { return std::holds_alternative<DesktopMode::User>(engines.desktop_mode().kind); }

}  // namespace

boost::asio::awaitable<std::variant<std::vector<std::string>, std::string>> clean_before_run(Engines& engines) {
    if (!user_mode(engines)) co_return std::vector<std::string>{};
    auto obtained = co_await ensure_desktop_worker(engines);
    if (!obtained.ok()) co_return std::move(obtained).error();
    auto worker = std::move(obtained).value();

    std::vector<std::string> lines = engines.cleanup().take_notes().value_or(std::vector<std::string>{});
    const auto run_start = engines.cleanup().run_start();
    const auto now = static_cast<uint64_t>(Clock::unix_ms());
    auto report = co_await clean_desktop(engines.cleanup(), worker, run_start, false);
    for (auto& line : report.lines) lines.push_back(std::move(line));
    if (report.outcome) {
        set_cleanup_outcome(engines, report.outcome);
        co_return fmt::format("the desktop is not as a run needs it: {}", *report.outcome);
    }
    set_cleanup_outcome(engines, std::nullopt);
    engines.cleanup().run_started(now);
    write_run_marker(engines.cleanup(), worker->hello().session, now);
    co_return lines;
}

boost::asio::awaitable<std::vector<std::string>> clean_after_run(Engines& engines) {
    if (!user_mode(engines)) co_return std::vector<std::string>{};
    auto obtained = co_await ensure_desktop_worker(engines);
    if (!obtained.ok()) co_return std::vector<std::string>{fmt::format("no worker to clean up: {}", obtained.error())};
    auto worker = std::move(obtained).value();

    // A worker started since the run: its start cleanup stands for this one.
    if (auto notes = engines.cleanup().take_notes()) co_return std::move(*notes);
    const auto run_start = engines.cleanup().run_start();
    auto report = co_await clean_desktop(engines.cleanup(), worker, run_start, true);
    if (report.outcome)
        report.lines.push_back(fmt::format(
            "not clean: {}; the desktop takes no test until a cleanup gets it clean (tried again every minute)",
            *report.outcome));
    set_cleanup_outcome(engines, report.outcome);
    co_return std::move(report.lines);
}

boost::asio::awaitable<void> retry_desktop_cleanup(Engines& engines) {
    if (!cleanup_outcome(engines)) co_return;
    // A run holding the desktop cleans after itself.
    auto permit = engines.try_take_desktop();
    if (!permit) co_return;
    auto obtained = co_await ensure_desktop_worker(engines);
    if (!obtained.ok()) co_return;
    if (!cleanup_outcome(engines)) co_return;  // the new worker's own cleanup got it clean
    auto report = co_await clean_desktop(engines.cleanup(), std::move(obtained).value(), engines.cleanup().run_start(), true);
    set_cleanup_outcome(engines, report.outcome);
}

}  // namespace mendrel::agent
