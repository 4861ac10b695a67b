#pragma once
// Putting a configuration into force: the monitors' schedules, the applied
// monitors that manual runs look up, and an error result for each monitor
// that cannot run.

#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/api/listener_answers.hpp"
#include "agent/service/run_state.hpp"
#include "core/task.hpp"
#include "platform/path.hpp"

namespace mendrel::agent {

// The tasks of the configuration in force; replaced whole by each apply.
using ConfigTasks = std::vector<AbortOnDrop>;

// True when some monitor's test names a secret that the configuration does
// not carry (a name's "@v" version set aside).
bool missing_secrets(const MendrelAgentConfig& config);

// Puts the usage settings into force: unchanged settings keep the running
// collector; otherwise the collector in force stops (its port is free again)
// before the new one starts; no settings, or a failed start, leave none.
boost::asio::awaitable<void> apply_usage(std::shared_ptr<ServiceRunState> state,
                                         std::optional<documents::UsageConfig> settings, platform::Path state_dir);

// `resuming`: the configuration comes from config.json, which holds no
// secret values; a monitor that needs secrets then waits for the server's
// configuration instead of reporting an error.
void apply_config(const boost::asio::any_io_executor& executor, ConfigTasks& tasks,
                  const std::shared_ptr<ServiceRunState>& state, const MendrelAgentConfig& config,
                  const platform::Path& state_dir, bool resuming = false);

}  // namespace mendrel::agent
