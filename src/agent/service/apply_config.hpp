#pragma once
// Putting a configuration into force: the monitors' schedules, the applied
// monitors that manual runs look up, and an error result for each monitor
// that cannot run.

#include <filesystem>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "agent/api/answers.hpp"
#include "agent/service/run_state.hpp"
#include "core/task.hpp"

namespace mendrel::agent {

// The tasks of the configuration in force; replaced whole by each apply.
using ConfigTasks = std::vector<AbortOnDrop>;

// True when some monitor's test names a secret that the configuration does
// not carry (a name's "@v" version set aside).
bool missing_secrets(const MendrelAgentConfig& config);

// `resuming`: the configuration comes from config.json, which holds no
// secret values; a monitor that needs secrets then waits for the server's
// configuration instead of reporting an error.
void apply_config(const boost::asio::any_io_executor& executor, ConfigTasks& tasks,
                  const std::shared_ptr<ServiceRunState>& state, const MendrelAgentConfig& config,
                  const std::filesystem::path& state_dir, bool resuming = false);

}  // namespace mendrel::agent
