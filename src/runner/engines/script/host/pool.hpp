#pragma once
// The agent's warm pool of script hosts: a few started and ready before a
// run needs one, so that a run's hand-over costs a message, not a process
// start and an engine set-up.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/locked.hpp"
#include "platform/process.hpp"
#include "runner/engines/script/host/limits.hpp"
#include "runner/engines/script/host/link.hpp"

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

// Keeps ready hosts topped up on a thread of its own: `keep` of them, plus
// one for each run waiting. The process has one (the functions below); tests
// make their own with a starter that spawns nothing.
class HostPool {
public:
    // Starts one host of the given program, ready, or throws mendrel::Error.
    using Starter = std::function<std::unique_ptr<ReadyHost>(const std::string& program)>;

    explicit HostPool(Starter starter);
    ~HostPool();
    HostPool(const HostPool&) = delete;
    HostPool& operator=(const HostPool&) = delete;

    void configure(std::string program);
    void start();
    // For a process that runs one script and ends: one host warmed, and
    // none started once it is taken (a later take still gets one, late).
    void start_for_one_run();
    std::unique_ptr<ReadyHost> take();
    void wait_full();
    // Blocks until the pool's thread has nothing to start.
    void wait_idle();
    // Hosts the pool has begun to start since it was made.
    size_t started_hosts() const;

private:
    struct Pool {
        std::string program;  // empty: the running program
        size_t keep = kReadyHosts;
        bool one_run = false;
        bool started = false;
        bool stopping = false;
        bool idle = false;
        size_t waiting = 0;
        size_t starts = 0;
        std::deque<std::unique_ptr<ReadyHost>> ready;
        std::optional<std::string> failure;

        bool wants_host() const { return !failure && ready.size() < keep + waiting; }
    };

    static bool alive(const ReadyHost& host);
    // Starts the pool's thread unless it runs already (`first`: this call
    // marked the pool started).
    void start_thread(bool first);
    void fill();

    Starter starter_;
    WaitableLocked<Pool> pool_;
    std::thread thread_;  // started once, by whoever marked the pool started
};

// The executable started as a host (with the hidden command); by default the
// running program itself.
void configure_script_hosts(std::string program);
// Starts warming the pool now (otherwise the first run does).
void start_script_hosts();
// Starts warming the one host of a process that runs one script.
void start_script_host_for_one_run();
// A ready host for one run; throws mendrel::Error when none can be started.
std::unique_ptr<ReadyHost> take_script_host();
// Blocks until the pool holds its ready hosts again (for measurements).
void wait_for_ready_hosts();

}  // namespace mendrel::runner::host
