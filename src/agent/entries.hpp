#pragma once
// The bodies the dispatcher hands commands to.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "agent/cli.hpp"
#include "agent/config.hpp"

namespace mendrel::agent {

// The runner service: runs until it fails (throws mendrel::Error).
boost::asio::awaitable<void> run_service(RunConfig config);
// Removes browser folders of ended processes (at most about 5 seconds).
void sweep_stale_browser_dirs();

// `test run`: the exit status (0 passed, 1 failed, 2 error, 3 not prepared).
// The test is prepared on `blocking` while the browser starts.
boost::asio::awaitable<int> test_run_command(TestRunArgs args, boost::asio::thread_pool& blocking);
// From the process's start until a `test run` takes over the stop signals:
// SIGINT and SIGTERM are noted rather than ending the process; the first
// one noted is the run's.
void hold_stop_signals();

// `explore`: pairs and serves until stopped; throws mendrel::Error.
boost::asio::awaitable<void> run_paired(std::string server_url, std::string pair, uint32_t sessions, bool headed,
                                        std::optional<Path> chromium, bool no_sandbox, std::optional<Path> ca_cert,
                                        bool desktop);

// The bodies that return the exit status and print their own messages.
int run_desktop_worker(bool paired);
int run_service_command(std::optional<Path> config);
int reconnect_session(std::optional<Path> config, std::optional<std::string> user);
int desktop_spy_command(std::optional<std::string> app, uint64_t interval_ms);
int desktop_record_command(std::optional<std::string> app, std::optional<std::string> name, std::string owner,
                           std::optional<Path> out);
// Without a desktop to work on, says so in one line on the error stream
// and gives true: the desktop commands then start no worker (which would
// set up the system's folders for nothing).
bool desktop_missing();

boost::asio::awaitable<int> desktop_apps_command(bool json);
boost::asio::awaitable<int> desktop_inspect_command(std::string app, std::optional<Path> screenshot);

// `usage-worker`: throws mendrel::Error.
boost::asio::awaitable<void> usage_worker_main(std::vector<std::string> domains, std::chrono::seconds idle_after);

// `install`, `uninstall`: throw mendrel::Error.
void install_service(const InstallArgs& args);
void uninstall_service(bool purge);

}  // namespace mendrel::agent
