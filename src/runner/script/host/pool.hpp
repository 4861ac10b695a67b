#pragma once
// The agent's warm pool of script hosts: a few started and ready before a
// run needs one, so that a run's hand-over costs a message, not a process
// start and an engine set-up.

#include <memory>
#include <string>

#include "platform/process.hpp"
#include "runner/script/host/link.hpp"

namespace mendrel::runner::host {

// A started host that has reported ready. Releasing it ends the process.
struct ReadyHost {
    platform::ChildProcess process;
    platform::UniqueFd socket;
    platform::UniqueFd errors;  // the host's standard error
    platform::UniqueFd flags_fd;
    HostFlags* flags = nullptr;

    ReadyHost() = default;
    ReadyHost(const ReadyHost&) = delete;
    ReadyHost& operator=(const ReadyHost&) = delete;
    ~ReadyHost();
};

// The executable started as a host (with the hidden command); by default the
// running program itself.
void configure_script_hosts(std::string program);
// Starts warming the pool now (otherwise the first run does).
void start_script_hosts();
// A ready host for one run; throws mendrel::Error when none can be started.
std::unique_ptr<ReadyHost> take_script_host();
// Blocks until the pool holds its ready hosts again (for measurements).
void wait_for_ready_hosts();

}  // namespace mendrel::runner::host
