#include "agent/service/apply_config.hpp"

#include <fmt/format.h>

#include "agent/service/monitor_runs.hpp"
#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "platform/path.hpp"
#include "runner/api/masking.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

namespace {

bool test_misses_secrets(const documents::MendrelAgentTest& test, const std::map<std::string, std::string>& secrets) {
    for (const auto& [local, reference] : test.secrets)
        if (!secrets.contains(secret_ref_name(reference))) return true;
    return false;
}

bool names_secrets(const MendrelAgentConfig& config) {
    for (const auto& m : config.monitors)
        if (!m.test.secrets.empty()) return true;
    return false;
}

// The error result of a monitor that cannot run, its message masked with
// the configuration's secrets (the monitor's own among them).
runner::MaskedResult invalid_monitor_result(const documents::MendrelAgentMonitor& monitor, int64_t revision,
                                            const std::string& message, const Secrets& secrets) {
    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = monitor.test.name;
    r.monitor = monitor.name;
    r.revision = revision;
    r.script_hash = monitor.test.script_hash;
    r.environment = monitor.test.environment;
    r.started_at = Clock::system_now();
    r.result = runner::RunOutcome::Error;
    r.message = message;
    return runner::ResultMasker::mask(std::move(r), secrets);
}

struct Prepared {
    std::shared_ptr<const PreparedRun> run;
    Clock::duration interval;
};

Result<Prepared, std::string> prepare_monitor_run(const documents::MendrelAgentMonitor& monitor, int64_t revision,
                                                  const std::map<std::string, std::string>& secrets) {
    Duration interval;
    try {
        interval = parse_duration(monitor.interval);
    } catch (const Error& e) {
        return e.display();
    }
    auto run = prepare_test_run(monitor.test, monitor.timeout, revision, &secrets, monitor.name,
                                runner::run_bounds(runner::RunKind::monitor));
    if (!run.ok()) return std::move(run).error();
    auto d = std::chrono::duration_cast<Clock::duration>(interval.to_chrono());
    if (d < std::chrono::seconds(1)) d = std::chrono::seconds(1);
    return Prepared{std::move(run).value(), d};
}

}  // namespace

bool missing_secrets(const MendrelAgentConfig& config) {
    for (const auto& m : config.monitors)
        if (test_misses_secrets(m.test, config.secrets)) return true;
    return false;
}

boost::asio::awaitable<void> apply_usage(std::shared_ptr<ServiceRunState> state,
                                         std::optional<documents::UsageConfig> settings, platform::Path state_dir) {
    auto replaced = state->take_usage_unless(settings);
    if (!replaced) co_return;
    // The old collector ends here, so its metrics port is free for the new.
    replaced.reset();
    if (!settings) co_return;

    UsageRuntime started;
    std::optional<std::string> failure;
    try {
        started = co_await start_usage(*settings, state_dir);
    } catch (const Error& e) {
        failure = e.display();
    }
    if (failure) {
        log::event(log::Level::error, kServiceTarget, OwnText("usage not collected: " + *failure),
                   {log::own("object", settings->object)});
        co_return;
    }
    const auto port = started.metrics_port();
    log::event(log::Level::info, kServiceTarget, "collecting usage",
               {log::own("object", settings->object), log::display("port", port ? *port : settings->port),
                log::display("products", settings->products.size())});
    state->usage_started(std::move(started), std::move(*settings));
}

void apply_config(const boost::asio::any_io_executor& executor, ConfigTasks& tasks,
                  const std::shared_ptr<ServiceRunState>& state, const MendrelAgentConfig& config,
                  const platform::Path&, bool resuming) {
    tasks.clear();  // ends every schedule of the previous configuration

    state->forget_monitors();
    const std::map<std::string, std::string> secrets = state->apply_secrets(config.secrets, names_secrets(config));
    bool browser = false;
    bool desktop = false;
    // Made at the first monitor that cannot run: their table takes a while.
    std::optional<Secrets> config_secrets;
    for (const auto& monitor : config.monitors) {
        if (monitor.test.desktop)
            desktop = true;
        else
            browser = true;
        if (resuming && test_misses_secrets(monitor.test, secrets)) {
            // config.json keeps no secret values: the server's configuration
            // brings them at the first check-in.
            log::event(log::Level::debug, kServiceTarget, "monitor waits for the server's config",
                       {log::own("monitor", monitor.name)});
            continue;
        }
        auto prepared = prepare_monitor_run(monitor, config.revision, secrets);
        if (!prepared.ok()) {
            const std::string message = "invalid monitor in config: " + prepared.error();
            if (!config_secrets) config_secrets.emplace(secrets);
            log::event(log::Level::error, kServiceTarget, TextMasker::cut(*config_secrets, message),
                       {log::own("monitor", monitor.name)});
            state->results()->push(invalid_monitor_result(monitor, config.revision, message, *config_secrets));
            continue;
        }
        auto run = std::move(prepared.value().run);
        const auto interval = prepared.value().interval;
        state->add_monitor(monitor.name, AppliedMonitor{run, interval});
        tasks.emplace_back(spawn_task(executor, schedule_monitor(run, monitor.name, interval, state)));
    }
    state->set_monitor_kinds(browser, desktop);
}

}  // namespace mendrel::agent
