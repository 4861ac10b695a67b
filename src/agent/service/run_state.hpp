#pragma once
// The record the monitor runs, the manual runs, the result upload and the
// check-in share.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/api/reports.hpp"
#include "agent/config_file.hpp"
#include "agent/engines/engines.hpp"
#include "agent/live/live_relay.hpp"
#include "agent/run/error_result.hpp"
#include "agent/run/prepared_run.hpp"
#include "agent/service/result_queue.hpp"
#include "agent/service/run_slots.hpp"
#include "agent/usage/usage.hpp"
#include "core/proxy_settings.hpp"
#include "core/result.hpp"
#include "runner/api/browser.hpp"

namespace mendrel::agent {

inline constexpr std::string_view kServiceTarget = "mendrel_agent::service";

// A monitor of the applied configuration, ready to run.
struct AppliedMonitor {
    std::shared_ptr<const PreparedRun> run;
    Clock::duration interval{};
};

// The shared record of the running service. The wiring (the fields) is set
// before any task runs; what the tasks change is private, each part behind
// its own lock, held only inside the methods.
class ServiceRunState {
public:
    std::string instance_id;
    // The run engines the case worker shares.
    std::shared_ptr<Engines> engines;
    // Monitor and manual runs register here for live views; none: no live
    // views (a service built without a relay).
    std::shared_ptr<LiveRelay> live;
    std::shared_ptr<RunSlots> run_slots;
    uint32_t concurrency = 0;
    std::shared_ptr<ResultQueue> results = std::make_shared<ResultQueue>();
    ProxySettings proxy = ProxySettings::direct();

    // The applied monitors, by name.
    void forget_monitors();
    void add_monitor(const std::string& name, AppliedMonitor monitor);
    std::optional<AppliedMonitor> monitor(const std::string& name) const;

    // The secret values in force, in memory only: a configuration that
    // carries none keeps the earlier values while its monitors name secrets
    // (`named`), and forgets them otherwise. Gives the values now in force.
    std::map<std::string, std::string> apply_secrets(const std::map<std::string, std::string>& given, bool named);
    std::map<std::string, std::string> secrets() const;

    // Which kinds of test the applied monitors run.
    void set_monitor_kinds(bool browser, bool desktop);
    bool has_browser_monitor() const { return has_browser_monitor_.load(); }
    bool has_desktop_monitor() const { return has_desktop_monitor_.load(); }

    // The usage collector while usage is collected (a copy shares it).
    UsageRuntime usage() const;
    // Ends nothing and gives none when the collector already runs with
    // `settings`; otherwise takes the collector out (its settings forgotten)
    // and gives it, for the caller to end.
    std::optional<UsageRuntime> take_usage_unless(const std::optional<documents::UsageConfig>& settings);
    // A collector started with `settings`.
    void usage_started(UsageRuntime usage, documents::UsageConfig settings);
    // The usage collector's state for the check-in; none while no usage is
    // collected.
    std::optional<UsageStatus> usage_status() const;

    // The monitor's busy flag, made clear on first use; never removed.
    std::shared_ptr<std::atomic<bool>> monitor_busy_flag(const std::string& name);

    // A tick found the previous run going or a run found no room: one more
    // for the monitor, and the notice.
    void skip_run_notice(const std::string& name);
    // Takes the monitor's count out (0 when none).
    uint64_t take_skip_count(const std::string& name);
    // Gives a taken count back (a desktop run that found no room).
    void return_skip_count(const std::string& name, uint64_t count);

private:
    std::mutex busy_mutex_;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> busy_;

    std::mutex skip_mutex_;
    std::map<std::string, uint64_t> skips_;

    mutable std::mutex monitors_mutex_;
    std::map<std::string, AppliedMonitor> monitors_;

    mutable std::mutex secrets_mutex_;
    std::map<std::string, std::string> secrets_;

    std::atomic<bool> has_browser_monitor_{false};
    std::atomic<bool> has_desktop_monitor_{false};

    // The settings the collector was started with.
    mutable std::mutex usage_mutex_;
    UsageRuntime usage_;
    std::optional<documents::UsageConfig> usage_settings_;
};

// The options of a monitor or manual run, with its live state when it is
// registered for live views.
std::shared_ptr<const runner::RunOptions> monitor_run_options(const ServiceRunState& state, uint64_t skipped,
                                                              std::shared_ptr<runner::LiveState> live = nullptr);

// Registers a monitor or manual run of the monitor `name` for live views;
// none when the service has no relay or the relay is off.
std::optional<LiveRegistration> register_monitor_live(const ServiceRunState& state, const std::string& name,
                                                      const PreparedRun& run, runner::RunKind kind);

}  // namespace mendrel::agent
