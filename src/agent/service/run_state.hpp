#pragma once
// The record the monitor runs, the manual runs, the result upload and the
// check-in share.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/api/reports.hpp"
#include "agent/config_file.hpp"
#include "agent/live/live_relay.hpp"
#include "agent/run/error_result.hpp"
#include "agent/run/prepared_run.hpp"
#include "agent/run_engines/engines.hpp"
#include "agent/service/result_queue.hpp"
#include "agent/service/run_slots.hpp"
#include "agent/usage/usage.hpp"
#include "core/locked.hpp"
#include "core/proxy_settings.hpp"
#include "core/result.hpp"
#include "runner/api/launched_browser.hpp"

namespace mendrel::agent {

inline constexpr std::string_view kServiceTarget = "mendrel_agent::service";

// A monitor of the applied configuration, ready to run.
struct AppliedMonitor {
    std::shared_ptr<const PreparedRun> run;
    Clock::duration interval{};
};

// Which kinds of test the applied monitors run, set and read as one.
struct MonitorKinds {
    bool browser = false;
    bool desktop = false;
    bool operator==(const MonitorKinds&) const = default;
};

// The shared record of the running service. What it is built with (the
// engines, the run slots, the result queue, the proxy) never changes; what
// the service and its tasks learn or change later is private, behind one
// lock held only inside the methods, to copy or change it.
class ServiceRunState {
public:
    // A service with `concurrency` run slots whose runs go through `proxy`.
    ServiceRunState(std::shared_ptr<Engines> engines, uint32_t concurrency, ProxySettings proxy);

    // The run engines the case worker shares.
    const std::shared_ptr<Engines>& engines() const { return engines_; }
    const std::shared_ptr<RunSlots>& run_slots() const { return run_slots_; }
    uint32_t concurrency() const { return concurrency_; }
    const std::shared_ptr<ResultQueue>& results() const { return results_; }
    ProxySettings proxy() const { return proxy_.clone(); }

    // The runner got its identity (stored, given or enrolled): monitor
    // schedules are placed by it. Empty until then.
    void enrolled(std::string instance_id);
    std::string instance_id() const;

    // The live relay is up: monitor and manual runs register with it for
    // live views. None before, or for a service built without a relay.
    void live_relay_started(std::shared_ptr<LiveRelay> live);
    std::shared_ptr<LiveRelay> live() const;

    // The applied monitors, by name.
    void forget_monitors();
    void add_monitor(const std::string& name, AppliedMonitor monitor);
    std::optional<AppliedMonitor> monitor(const std::string& name) const;

    // The secret values in force, in memory only: a configuration that
    // carries none keeps the earlier values while its monitors name secrets
    // (`named`), and forgets them otherwise. Gives the values now in force.
    std::map<std::string, std::string> apply_secrets(const std::map<std::string, std::string>& given, bool named);
    std::map<std::string, std::string> secrets() const;

    // Which kinds of test the applied monitors run: both kinds change
    // together, and `monitor_kinds` reads both of one setting.
    void set_monitor_kinds(bool browser, bool desktop);
    MonitorKinds monitor_kinds() const;
    bool has_browser_monitor() const { return monitor_kinds().browser; }
    bool has_desktop_monitor() const { return monitor_kinds().desktop; }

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

    // A run of the monitor begins: marks the monitor busy and answers true,
    // or answers false when a run of it is already under way.
    bool mark_monitor_busy(const std::string& name);
    // The monitor's run is over (or was abandoned): it may run again.
    void clear_monitor_busy(const std::string& name);
    bool monitor_busy(const std::string& name) const;

    // A tick found the previous run going or a run found no room: one more
    // for the monitor, and the notice.
    void skip_run_notice(const std::string& name);
    // Takes the monitor's count out (0 when none).
    uint64_t take_skip_count(const std::string& name);
    // Gives a taken count back (a desktop run that found no room).
    void return_skip_count(const std::string& name, uint64_t count);

private:
    const std::shared_ptr<Engines> engines_;
    const uint32_t concurrency_;
    const std::shared_ptr<RunSlots> run_slots_;
    const std::shared_ptr<ResultQueue> results_ = std::make_shared<ResultQueue>();
    const ProxySettings proxy_;

    // The collector and the settings it was started with.
    struct Usage {
        UsageRuntime runtime;
        std::optional<documents::UsageConfig> settings;
    };
    struct Learned {
        std::string instance_id;
        std::shared_ptr<LiveRelay> live;
        // The monitors with a run under way.
        std::set<std::string> busy;
        std::map<std::string, uint64_t> skips;
        std::map<std::string, AppliedMonitor> monitors;
        std::map<std::string, std::string> secrets;
        MonitorKinds kinds;
        Usage usage;
    };
    Locked<Learned> learned_;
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
