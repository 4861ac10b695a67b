#include "agent/service/run_state.hpp"

#include <utility>

#include "core/log.hpp"

namespace mendrel::agent {

std::optional<UsageStatus> ServiceRunState::usage_status() const {
    return usage_.with([](const Usage& u) -> std::optional<UsageStatus> {
        if (!u.runtime) return std::nullopt;
        return usage_step_state(u.runtime);
    });
}

ServiceRunState::ServiceRunState(std::shared_ptr<Engines> engines, uint32_t concurrency, ProxySettings proxy)
    : engines_(std::move(engines)),
      concurrency_(concurrency),
      run_slots_(make_run_slots(concurrency)),
      proxy_(std::move(proxy)) {}

void ServiceRunState::enrolled(std::string instance_id) { instance_id_.set(std::move(instance_id)); }

std::string ServiceRunState::instance_id() const { return instance_id_.get(); }

void ServiceRunState::live_relay_started(std::shared_ptr<LiveRelay> live) { live_.set(std::move(live)); }

std::shared_ptr<LiveRelay> ServiceRunState::live() const { return live_.get(); }

bool ServiceRunState::mark_monitor_busy(const std::string& name) {
    return busy_.with([&](std::set<std::string>& busy) { return busy.insert(name).second; });
}

void ServiceRunState::clear_monitor_busy(const std::string& name) {
    busy_.with([&](std::set<std::string>& busy) { busy.erase(name); });
}

bool ServiceRunState::monitor_busy(const std::string& name) const {
    return busy_.with([&](const std::set<std::string>& busy) { return busy.contains(name); });
}

void ServiceRunState::skip_run_notice(const std::string& name) {
    skips_.with([&](std::map<std::string, uint64_t>& skips) { ++skips[name]; });
    log::event(log::Level::info, kServiceTarget, "run skipped: the previous run is still running or no slot was free",
               {log::own("monitor", name)});
}

uint64_t ServiceRunState::take_skip_count(const std::string& name) {
    return skips_.with([&](std::map<std::string, uint64_t>& skips) -> uint64_t {
        auto it = skips.find(name);
        if (it == skips.end()) return 0;
        const uint64_t count = it->second;
        skips.erase(it);
        return count;
    });
}

void ServiceRunState::return_skip_count(const std::string& name, uint64_t count) {
    if (count == 0) return;
    skips_.with([&](std::map<std::string, uint64_t>& skips) { skips[name] += count; });
}

void ServiceRunState::forget_monitors() { monitors_.set({}); }

void ServiceRunState::add_monitor(const std::string& name, AppliedMonitor monitor) {
    monitors_.with([&](std::map<std::string, AppliedMonitor>& monitors) { monitors[name] = std::move(monitor); });
}

std::optional<AppliedMonitor> ServiceRunState::monitor(const std::string& name) const {
    return monitors_.with([&](const std::map<std::string, AppliedMonitor>& monitors) -> std::optional<AppliedMonitor> {
        if (auto it = monitors.find(name); it != monitors.end()) return it->second;
        return std::nullopt;
    });
}

std::map<std::string, std::string> ServiceRunState::apply_secrets(const std::map<std::string, std::string>& given,
                                                                  bool named) {
    return secrets_.with([&](std::map<std::string, std::string>& secrets) {
        if (!given.empty())
            secrets = given;
        else if (!named)
            secrets.clear();
        return secrets;
    });
}

std::map<std::string, std::string> ServiceRunState::secrets() const { return secrets_.get(); }

void ServiceRunState::set_monitor_kinds(bool browser, bool desktop) {
    has_browser_monitor_ = browser;
    has_desktop_monitor_ = desktop;
}

UsageRuntime ServiceRunState::usage() const {
    return usage_.with([](const Usage& u) { return u.runtime; });
}

std::optional<UsageRuntime> ServiceRunState::take_usage_unless(const std::optional<documents::UsageConfig>& settings) {
    return usage_.with([&](Usage& u) -> std::optional<UsageRuntime> {
        if (u.runtime && u.settings == settings) return std::nullopt;
        u.settings.reset();
        return std::exchange(u.runtime, UsageRuntime());
    });
}

void ServiceRunState::usage_started(UsageRuntime usage, documents::UsageConfig settings) {
    usage_.set({std::move(usage), std::move(settings)});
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
