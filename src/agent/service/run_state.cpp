#include "agent/service/run_state.hpp"

#include <utility>

#include "core/log.hpp"

namespace mendrel::agent {

std::optional<UsageStatus> ServiceRunState::usage_status() const {
    std::lock_guard lock(usage_mutex_);
    if (!usage_) return std::nullopt;
    return usage_step_state(usage_);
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
    std::lock_guard lock(busy_mutex_);
    return busy_.insert(name).second;
}

void ServiceRunState::clear_monitor_busy(const std::string& name) {
    std::lock_guard lock(busy_mutex_);
    busy_.erase(name);
}

bool ServiceRunState::monitor_busy(const std::string& name) const {
    std::lock_guard lock(busy_mutex_);
    return busy_.contains(name);
}

void ServiceRunState::skip_run_notice(const std::string& name) {
    {
        std::lock_guard lock(skip_mutex_);
        ++skips_[name];
    }
    log::event(log::Level::info, kServiceTarget, "run skipped: the previous run is still running or no slot was free",
               {log::text("monitor", name)});
}

uint64_t ServiceRunState::take_skip_count(const std::string& name) {
    std::lock_guard lock(skip_mutex_);
    auto it = skips_.find(name);
    if (it == skips_.end()) return 0;
    const uint64_t count = it->second;
    skips_.erase(it);
    return count;
}

void ServiceRunState::return_skip_count(const std::string& name, uint64_t count) {
    if (count == 0) return;
    std::lock_guard lock(skip_mutex_);
    skips_[name] += count;
}

void ServiceRunState::forget_monitors() {
    std::lock_guard lock(monitors_mutex_);
    monitors_.clear();
}

void ServiceRunState::add_monitor(const std::string& name, AppliedMonitor monitor) {
    std::lock_guard lock(monitors_mutex_);
    monitors_[name] = std::move(monitor);
}

std::optional<AppliedMonitor> ServiceRunState::monitor(const std::string& name) const {
    std::lock_guard lock(monitors_mutex_);
    if (auto it = monitors_.find(name); it != monitors_.end()) return it->second;
    return std::nullopt;
}

std::map<std::string, std::string> ServiceRunState::apply_secrets(const std::map<std::string, std::string>& given,
                                                                  bool named) {
    std::lock_guard lock(secrets_mutex_);
    if (!given.empty())
        secrets_ = given;
    else if (!named)
        secrets_.clear();
    return secrets_;
}

std::map<std::string, std::string> ServiceRunState::secrets() const {
    std::lock_guard lock(secrets_mutex_);
    return secrets_;
}

void ServiceRunState::set_monitor_kinds(bool browser, bool desktop) {
    has_browser_monitor_ = browser;
    has_desktop_monitor_ = desktop;
}

UsageRuntime ServiceRunState::usage() const {
    std::lock_guard lock(usage_mutex_);
    return usage_;
}

std::optional<UsageRuntime> ServiceRunState::take_usage_unless(const std::optional<documents::UsageConfig>& settings) {
    std::lock_guard lock(usage_mutex_);
    if (usage_ && usage_settings_ == settings) return std::nullopt;
    usage_settings_.reset();
    return std::exchange(usage_, UsageRuntime());
}

void ServiceRunState::usage_started(UsageRuntime usage, documents::UsageConfig settings) {
    std::lock_guard lock(usage_mutex_);
    usage_ = std::move(usage);
    usage_settings_ = std::move(settings);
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
