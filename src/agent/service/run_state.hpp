#pragma once
// The record the monitor runs, the manual runs, the result upload and the
// check-in share, and what they need of the run engines.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/api/reports.hpp"
#include "agent/config_file.hpp"
#include "agent/service/prepared_run.hpp"
#include "agent/service/result_queue.hpp"
#include "agent/service/run_slots.hpp"
#include "core/proxy_settings.hpp"
#include "core/result.hpp"
#include "runner/browser/browser.hpp"

namespace mendrel::agent {

inline constexpr std::string_view kServiceTarget = "mendrel_agent::service";

// The outcome of a desktop run as the desktop engine gives it: the result,
// or nothing when the desktop stayed busy past the limit.
struct DesktopRunNoSlot {
    std::optional<std::string> holder;  // the holder's text, when the desktop had one
};
using DesktopRunOutcome = std::variant<runner::RunResult, DesktopRunNoSlot>;

// What the service needs of the run engines. The shared engine record fills
// these; a runner without a desktop engine leaves run_desktop empty.
struct ServiceEngines {
    using BrowserStart = Result<std::shared_ptr<runner::BrowserProcess>, std::string>;

    std::function<BrowserStatus()> browser_snapshot;
    // The desktop's status while the desktop engine is enabled; none else.
    std::function<std::optional<DesktopStatus>()> desktop_snapshot;
    // The shared browser, started when none runs; else the start's failure.
    std::function<boost::asio::awaitable<BrowserStart>()> start_browser;
    // One desktop run from taking the desktop (within `limit`) to giving it
    // back: worker, allow-list check, cleanups and the run itself.
    std::function<boost::asio::awaitable<DesktopRunOutcome>(std::shared_ptr<const PreparedRun> run,
                                                            DesktopHolder holder, Clock::duration limit,
                                                            std::shared_ptr<const runner::RunOptions> options)>
        run_desktop;
};

// A monitor of the applied configuration, ready to run.
struct AppliedMonitor {
    std::shared_ptr<const PreparedRun> run;
    Clock::duration interval{};
};

// The shared record of the running service.
struct ServiceRunState {
    std::string instance_id;
    ServiceEngines engines;
    std::shared_ptr<RunSlots> run_slots;
    uint32_t concurrency = 0;
    std::shared_ptr<ResultQueue> results = std::make_shared<ResultQueue>();
    std::vector<std::string> desktop_apps;
    std::map<std::string, AppProfile> desktop_app_profiles;
    ProxySettings proxy = ProxySettings::direct();

    std::mutex busy_mutex;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> busy;

    std::mutex skip_mutex;
    std::map<std::string, uint64_t> skips;

    std::mutex monitors_mutex;
    std::map<std::string, AppliedMonitor> monitors;

    // Which kinds of test the applied monitors run.
    std::atomic<bool> has_browser_monitor{false};
    std::atomic<bool> has_desktop_monitor{false};
};

// The monitor's busy flag, made clear on first use; never removed.
std::shared_ptr<std::atomic<bool>> monitor_busy_flag(ServiceRunState& state, const std::string& name);

// A tick found the previous run going or a run found no room: one more for
// the monitor, and the notice.
void skip_run_notice(ServiceRunState& state, const std::string& name);
// Takes the monitor's count out (0 when none).
uint64_t take_skip_count(ServiceRunState& state, const std::string& name);
// Gives a taken count back (a desktop run that found no room).
void return_skip_count(ServiceRunState& state, const std::string& name, uint64_t count);

// The options of a monitor or manual run.
std::shared_ptr<const runner::RunOptions> monitor_run_options(const ServiceRunState& state, uint64_t skipped);

// An error result made without a run: a new run id, started now, no steps.
runner::RunResult run_finished_report(const PreparedRun& run, std::string message);

// Adds `text` as one line to the output.
void append_line(std::optional<std::string>& output, std::string_view text);

}  // namespace mendrel::agent
