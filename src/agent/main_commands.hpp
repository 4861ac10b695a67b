#pragma once
// The process entry and the top-level dispatcher.

#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "agent/cli.hpp"
#include "core/error.hpp"
#include "platform/signal_wait.hpp"

namespace mendrel::agent {

// The process entry: builds the runtime, runs async_main on it. Never
// returns normally: the command ends the process with its status.
int main(int argc, char** argv);

// Parses the command line, sets up logging, runs the command and ends the
// process with its exit status.
boost::asio::awaitable<void> async_main(boost::asio::thread_pool& blocking, int argc, char** argv);

// Runs the parsed command; returns its exit status. Commands that wait in
// plain calls run on `blocking`.
boost::asio::awaitable<int> dispatch(Cli cli, boost::asio::thread_pool& blocking);

// How the race between the service and Ctrl-C ended.
struct ServiceOutcome {
    bool ctrl_c = false;
    std::optional<Error> error;  // the service's failure
};

// Runs `service` against a Ctrl-C wait on `ctrl_c` (already watching
// Ctrl-C); the side that loses is cancelled.
boost::asio::awaitable<ServiceOutcome> run_service_select(boost::asio::awaitable<void> service,
                                                          platform::SignalWait& ctrl_c);

// Logs the outcome ("stopping", or the service's error) and gives the status.
int service_exit_status(const ServiceOutcome& outcome);

// The entry wrappers: "error: " and the error chain on failure, status 1.
int run_install_command(const InstallArgs& args);
int run_uninstall_command(bool purge);
int run_msi_start_command();

// Flushes the standard streams and ends the process at once.
[[noreturn]] void exit_process(int status);

}  // namespace mendrel::agent
