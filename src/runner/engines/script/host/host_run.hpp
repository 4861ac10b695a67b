#pragma once
// The agent's side of one run on a script host: hands the script to a ready
// host, carries its requests to the run and the answers back, and holds it
// to the run's deadlines and stops: through the shared stop flag first, and
// by ending the process when the script does not stop in time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/process.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/engines/script/engine_task.hpp"
#include "runner/engines/script/request.hpp"
#include "platform/pid.hpp"

namespace mendrel::runner::host {

// What the agent saw of the host, for measurements from outside.
struct HostRunReport {
    platform::Pid pid = -1;
    // The host did not stop in time and was ended.
    bool ended_by_agent = false;
    // Resident memory once ready, and at its peak (bytes).
    uint64_t ready_rss = 0;
    uint64_t peak_rss = 0;
    // The host's data segment limit (bytes).
    uint64_t data_limit = 0;
};

std::optional<ScriptError> run_on_script_host(std::string_view script, std::string_view params_text,
                                              RequestSender sender, std::shared_ptr<RunControl> control,
                                              HostRunReport* report = nullptr, std::string_view lines_text = {});

}  // namespace mendrel::runner::host
