#include "agent/install/service_host.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agent/config.hpp"
#include "agent/run_engines/engines.hpp"
#include "agent/entries.hpp"
#include "agent/runtime.hpp"
#include "agent/service/service_loop.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/log_file.hpp"
#include "core/terminal_text.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/simulated/service_process.hpp"
#include "platform/sockets.hpp"
#include "platform/signal_wait.hpp"

namespace mendrel::agent {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
namespace win = platform::win;

constexpr std::string_view kTarget = "mendrel_agent";
constexpr uintmax_t kLogRotateBytes = 16777216;
constexpr uint32_t kConsoleHandoffControl = 128;
// The service-specific exit code of a service that ended by a failure (no
// configuration, no runtime, a failed loop): the service manager, and
// whoever reads its records, must not see a failure as a clean stop.
constexpr uint32_t kFailedExitCode = 1;

// The configuration path of the `service` command; the first one set wins.
std::once_flag g_config_once;
std::optional<platform::Path> g_config_path;

void print_err(const std::string& line) { write_terminal(stderr, line); }

// A failure before the service loop ran: logged to the service's log (the
// default state folder's when no configuration could be read).
void log_failure(const platform::Path& state_dir, const std::string& message) {
    if (auto file = prepare_agent_log(state_dir)) log::init_file_logging("info", *file);
    log::error(kTarget, "{}", OwnText(message));
}

// What the control handler does with one control; false for the controls
// this service does not take.
bool handle_service_control(const platform::ServiceControl& control, const Watch<uint64_t>& wake,
                            const Channel<bool>& stop, Engines& engines) {
    switch (control.code) {
        case win::service_control_stop:
        case win::service_control_shutdown: stop.send(true); return true;
        case win::service_control_interrogate: return true;
        case win::service_control_sessionchange:
            if (control.event >= 1 && control.event <= 8) wake.set(wake.get() + 1);
            return true;
        case kConsoleHandoffControl:
            // The next check-in pass takes it.
            engines.request_handoff();
            wake.set(wake.get() + 1);
            return true;
        default: return false;
    }
}

asio::awaitable<void> wait_stop(Channel<bool> stop) {
    auto ex = co_await asio::this_coro::executor;
    // The stop control comes as SIGTERM; SIGHUP and SIGINT, which nothing
    // here asks for, stop it the same way rather than kill it with its
    // browsers' folders left behind.
    platform::SignalWait term(ex, {platform::StopSignal::terminate, platform::StopSignal::hangup,
                                   platform::StopSignal::interrupt});
    auto first = co_await (term.wait() || stop.receive());
    (void)first;
}

// The service from the status "running" to the end of its loop; the
// service-specific exit code.
uint32_t serve(const platform::UniqueFd& controls) {
    RunConfig config;
    try {
        config = load_service_config(g_config_path);
    } catch (const Error& e) {
        print_err(config_failure_line(e));
        log_failure(platform::default_state_dir(), fmt::format("config: {}", e.display()));
        // Stopped with the failure's code, not 0: a service that could not
        // read its configuration never ran.
        return kFailedExitCode;
    }
    if (auto file = prepare_agent_log(config.state_dir)) log::init_file_logging("info", *file);

    ServiceHooks hooks;
    hooks.engines = build_engines(config);
    Watch<uint64_t> wake = hooks.session_change;
    Channel<bool> stop;
    std::thread handler([&controls, wake, stop, engines = hooks.engines] {
        while (auto control = platform::next_service_control(controls))
            handle_service_control(*control, wake, stop, *engines);
    });
    struct JoinHandler {
        std::thread& thread;
        const platform::UniqueFd& fd;
        ~JoinHandler() {
            platform::shut_down_socket(fd);
            thread.join();
        }
    } join{handler, controls};

    std::optional<Runtime> runtime;
    try {
        runtime.emplace();
    } catch (const std::exception& e) {
        log::error(kTarget, "runtime: {}", OwnText(e.what()));
        return kFailedExitCode;
    }
    std::optional<Error> failure;
    try {
        runtime->block_on([](RunConfig config, ServiceHooks hooks, Channel<bool> stop,
                             std::optional<Error>& failure) -> asio::awaitable<void> {
            auto first = co_await (guarded(run_service(std::move(config), std::move(hooks))) || wait_stop(stop));
            if (first.index() == 1) {
                log::info(kTarget, "stopping");
            } else if (auto& error = std::get<0>(first)) {
                log::error(kTarget, "{}", OwnText(error->display()));
                failure = std::move(*error);
            }
        }(std::move(config), std::move(hooks), stop, failure));
    } catch (const std::exception& e) {
        log::error(kTarget, "{}", OwnText(e.what()));
        failure = Error(e.what());
    }
    runtime.reset();
    sweep_stale_browser_dirs();
    return failure ? kFailedExitCode : 0;
}

}  // namespace

std::string config_failure_line(const Error& error) { return fmt::format("config: {}\n", error.display()); }

std::optional<platform::Path> prepare_agent_log(const platform::Path& state_dir) {
    const auto logs = state_dir / "logs";
    try {
        platform::create_private_dirs(logs);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto file = logs / "agent.log";
    if (const auto size = platform::file_size_of(file); size.ok() && size.value() > kLogRotateBytes)
        platform::rename_path(file, logs / "agent.log.1");
    if (!platform::touch_private_file(file).ok()) return std::nullopt;
    return file;
}

void send_reconnect_control() {
    platform::send_service_control(platform::system_root(), kServiceName,
                                   platform::ServiceControl{kConsoleHandoffControl, 0});
}

int run_service_command(std::optional<Path> config) {
    std::call_once(g_config_once, [&] { g_config_path = std::move(config); });
    std::optional<platform::ServiceConnection> connection;
    try {
        connection.emplace(platform::ServiceConnection::connect(kServiceName));
    } catch (const Error& e) {
        print_err(fmt::format(
            "error: {}: `service` is started by Windows (mendrel-agent install); in a console use `mendrel-agent run`\n",
            e.display()));
        return 1;
    }
    platform::UniqueFd controls;
    try {
        controls = connection->open_controls();
    } catch (const std::exception&) {
        return 0;  // no handler: nothing is reported
    }
    try {
        connection->report(platform::ServiceState::running);
    } catch (const std::exception&) {
    }
    const uint32_t code = serve(controls);
    try {
        connection->report(platform::ServiceState::stopped, code);
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace mendrel::agent
