#include "agent/service/run_state.hpp"

#include "core/log.hpp"

namespace mendrel::agent {

std::optional<UsageStatus> usage_status(ServiceRunState& state) {
    std::lock_guard lock(state.usage_mutex);
    if (!state.usage) return std::nullopt;
    return usage_step_state(state.usage);
}

std::shared_ptr<std::atomic<bool>> monitor_busy_flag(ServiceRunState& state, const std::string& name) {
    std::lock_guard lock(state.busy_mutex);
    auto& flag = state.busy[name];
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

void skip_run_notice(ServiceRunState& state, const std::string& name) {
    {
        std::lock_guard lock(state.skip_mutex);
        ++state.skips[name];
    }
    log::event(log::Level::info, kServiceTarget, "run skipped: the previous run is still running or no slot was free",
               {log::text("monitor", name)});
}

uint64_t take_skip_count(ServiceRunState& state, const std::string& name) {
    std::lock_guard lock(state.skip_mutex);
    auto it = state.skips.find(name);
    if (it == state.skips.end()) return 0;
    const uint64_t count = it->second;
    state.skips.erase(it);
    return count;
}

void return_skip_count(ServiceRunState& state, const std::string& name, uint64_t count) {
    if (count == 0) return;
    std::lock_guard lock(state.skip_mutex);
    state.skips[name] += count;
}

std::shared_ptr<const runner::RunOptions> monitor_run_options(const ServiceRunState& state, uint64_t skipped,
                                                              std::shared_ptr<runner::LiveState> live) {
    auto options = std::make_shared<runner::RunOptions>();
    options->proxy = state.proxy.clone();
    options->skipped_since_last = skipped;
    options->live = std::move(live);
    return options;
}

std::optional<LiveRegistration> register_monitor_live(const ServiceRunState& state, const std::string& name,
                                                      const PreparedRun& run, runner::RunKind kind) {
    if (!state.live) return std::nullopt;
    const auto engine = run.is_desktop() ? runner::EngineKind::desktop : runner::EngineKind::browser;
    return state.live->register_run(LiveRunKind::monitor(name), run.name, kind, engine, std::nullopt);
}

}  // namespace mendrel::agent
