#include "agent/service/run_state.hpp"

#include <utility>

#include "core/log.hpp"

namespace mendrel::agent {

ServiceRunState::ServiceRunState(std::shared_ptr<Engines> engines, uint32_t concurrency, ProxySettings proxy)
    : engines_(std::move(engines)),
      concurrency_(concurrency),
      run_slots_(make_run_slots(concurrency)),
      proxy_(std::move(proxy)) {}

void ServiceRunState::enrolled(std::string instance_id) {
    learned_.with([&](Learned& l) { l.instance_id = std::move(instance_id); });
}

std::string ServiceRunState::instance_id() const {
    return learned_.with([](const Learned& l) { return l.instance_id; });
}

void ServiceRunState::live_relay_started(std::shared_ptr<LiveRelay> live) {
    learned_.with([&](Learned& l) { l.live = std::move(live); });
}

std::shared_ptr<LiveRelay> ServiceRunState::live() const {
    return learned_.with([](const Learned& l) { return l.live; });
}

bool ServiceRunState::mark_monitor_busy(const std::string& name) {
    return learned_.with([&](Learned& l) { return l.busy.insert(name).second; });
}

void ServiceRunState::clear_monitor_busy(const std::string& name) {
    learned_.with([&](Learned& l) { l.busy.erase(name); });
}

bool ServiceRunState::monitor_busy(const std::string& name) const {
    return learned_.with([&](const Learned& l) { return l.busy.contains(name); });
}

void ServiceRunState::skip_run_notice(const std::string& name) {
    learned_.with([&](Learned& l) { ++l.skips[name]; });
    log::event(log::Level::info, kServiceTarget, "run skipped: the previous run is still running or no slot was free",
               {log::own("monitor", name)});
}

uint64_t ServiceRunState::take_skip_count(const std::string& name) {
    return learned_.with([&](Learned& l) -> uint64_t {
        auto it = l.skips.find(name);
        if (it == l.skips.end()) return 0;
        const uint64_t count = it->second;
        l.skips.erase(it);
        return count;
    });
}

void ServiceRunState::return_skip_count(const std::string& name, uint64_t count) {
    if (count == 0) return;
    learned_.with([&](Learned& l) { l.skips[name] += count; });
}

void ServiceRunState::forget_monitors() {
    // Dropped after the lock: a monitor's run may be the last to hold it.
    std::map<std::string, AppliedMonitor> forgotten;
    learned_.with([&](Learned& l) { forgotten.swap(l.monitors); });
}

void ServiceRunState::add_monitor(const std::string& name, AppliedMonitor monitor) {
    learned_.with([&](Learned& l) { std::swap(l.monitors[name], monitor); });
}

std::optional<AppliedMonitor> ServiceRunState::monitor(const std::string& name) const {
    return learned_.with([&](const Learned& l) -> std::optional<AppliedMonitor> {
        if (auto it = l.monitors.find(name); it != l.monitors.end()) return it->second;
        return std::nullopt;
    });
}

std::map<std::string, std::string> ServiceRunState::apply_secrets(const std::map<std::string, std::string>& given,
                                                                  bool named) {
    return learned_.with([&](Learned& l) {
        if (!given.empty())
            l.secrets = given;
        else if (!named)
            l.secrets.clear();
        return l.secrets;
    });
}

std::map<std::string, std::string> ServiceRunState::secrets() const {
    return learned_.with([](const Learned& l) { return l.secrets; });
}

void ServiceRunState::set_monitor_kinds(bool browser, bool desktop) {
    learned_.with([&](Learned& l) { l.kinds = MonitorKinds{browser, desktop}; });
}

MonitorKinds ServiceRunState::monitor_kinds() const {
    return learned_.with([](const Learned& l) { return l.kinds; });
}

UsageRuntime ServiceRunState::usage() const {
    return learned_.with([](const Learned& l) { return l.usage.runtime; });
}

std::optional<UsageStatus> ServiceRunState::usage_status() const {
    // The collector is asked outside the lock: a copy shares it.
    const UsageRuntime runtime = usage();
    if (!runtime) return std::nullopt;
    return usage_step_state(runtime);
}

std::optional<UsageRuntime> ServiceRunState::take_usage_unless(const std::optional<documents::UsageConfig>& settings) {
    return learned_.with([&](Learned& l) -> std::optional<UsageRuntime> {
        if (l.usage.runtime && l.usage.settings == settings) return std::nullopt;
        l.usage.settings.reset();
        return std::exchange(l.usage.runtime, UsageRuntime());
    });
}

void ServiceRunState::usage_started(UsageRuntime usage, documents::UsageConfig settings) {
    Usage replaced{std::move(usage), std::move(settings)};
    learned_.with([&](Learned& l) { std::swap(l.usage, replaced); });
}

std::shared_ptr<const runner::RunOptions> monitor_run_options(const ServiceRunState& state, uint64_t skipped,
                                                              std::shared_ptr<runner::LiveState> live) {
    auto options = std::make_shared<runner::RunOptions>();
    options->proxy = state.proxy();
    options->skipped_since_last = skipped;
    options->live = std::move(live);
    return options;
}

std::optional<LiveRegistration> register_monitor_live(const ServiceRunState& state, const std::string& name,
                                                      const PreparedRun& run, runner::RunKind kind) {
    const auto live = state.live();
    if (!live) return std::nullopt;
    const auto engine = run.is_desktop() ? runner::EngineKind::desktop : runner::EngineKind::browser;
    return live->register_run(LiveRunKind::monitor(name), run.name, kind, engine, std::nullopt);
}

}  // namespace mendrel::agent
