#pragma once
// The service host: what runs when the service manager starts the agent as
// the service "mendrel-agent" (the `service` command). It reports the
// service's states, writes the service's own log, runs the service loop
// until a stop (SIGTERM) and turns the controls that arrive (session
// changes, the console hand-off request) into wake-ups of the loop.

#include <optional>
#include <string>

#include "platform/path.hpp"

namespace mendrel {
class Error;
}

namespace mendrel::agent {

inline constexpr std::string_view kServiceName = "mendrel-agent";

// The service's log: "agent.log" in the folder "logs" of `state_dir`
// (created owner-only), turned into "agent.log.1" first when it is larger
// than 16 MiB. None when the file cannot be created.
std::optional<platform::Path> prepare_agent_log(const platform::Path& state_dir);

// What the service prints when its configuration cannot be loaded:
// "config: ", the whole error (the file's path and the cause) and a line
// feed.
std::string config_failure_line(const Error& error);

// Asks the running service to hand its desktop session to the console
// (the user-defined control 128). Throws the manager's error.
void send_reconnect_control();

}  // namespace mendrel::agent
