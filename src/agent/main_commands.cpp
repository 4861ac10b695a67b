#include "agent/main_commands.hpp"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agent/config.hpp"
#include "agent/entries.hpp"
#include "agent/msi_start.hpp"
#include "agent/runtime.hpp"
#include "core/log.hpp"
#include "core/off_runtime.hpp"
#include "core/terminal_text.hpp"
#include "platform/fs.hpp"
#include "platform/machine.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/simulated/service.hpp"
#include "runner/api/script.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kTarget = "mendrel_agent";

void print_error_line(std::string_view prefix, std::string_view text) {
    write_terminal(stderr, fmt::format("{}{}\n", prefix, text));
}

// The outermost message of an error, without its causes.
std::string outer_message(const Error& e) { return e.chain().front(); }

asio::awaitable<void> wait_ctrl_c(platform::SignalWait& signals) { co_await signals.wait(); }

// A URL as a log line may show it: a user name and password in it become
// "***".
std::string url_without_credentials(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const size_t from = scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", from), url.size());
    const size_t at = url.substr(from, end - from).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, from)) + "***" + std::string(url.substr(from + at));
}

// The file load_run_config reads for these options: the named one, else the
// default one when it exists; none otherwise.
std::optional<Path> run_config_file(const RunArgs& args) {
    if (args.config) return *args.config;
    Path path = platform::default_config_path();
    if (const auto there = platform::exists_at(path); there.ok() && there.value()) return path;
    return std::nullopt;
}

// The one line that tells what this service runs with.
void log_start(const std::optional<Path>& config_file, const RunConfig& config) {
    log::event(log::Level::info, kTarget, "starting",
               {log::own("config", config_file ? config_file->string() : std::string("none")),
                log::own("state_dir", config.state_dir.string()),
                log::own("server_url", url_without_credentials(config.server_url)),
                log::display("concurrency", config.concurrency)});
}

asio::awaitable<int> run_command(RunArgs args) {
    log::init_logging("info");
    std::optional<RunConfig> config;
    const std::optional<Path> config_file = run_config_file(args);
    try {
        config = load_run_config(std::move(args));
    } catch (const Error& e) {
        print_error_line("error: ", e.display());
        co_return 1;
    }
    // The state folder given holds the simulated system too.
    platform::use_state_folder(config->state_dir);
    // A stop request that cannot be heard would leave the service running
    // with no way to end it from the console: refuse to start instead.
    // SIGTERM (a service manager's or a CI's stop) and SIGHUP (its terminal
    // or SSH session closed) stop it as Ctrl-C does: the browsers end and
    // their folders are swept, where the signal's default would kill the
    // process and leave them.
    platform::SignalWait ctrl_c(co_await asio::this_coro::executor);
    boost::system::error_code ec = ctrl_c.add(platform::StopSignal::interrupt);
    if (!ec) ec = ctrl_c.add(platform::StopSignal::terminate);
    if (!ec) ec = ctrl_c.add(platform::StopSignal::hangup);
    if (ec) {
        print_error_line("error: ", fmt::format("listening for Ctrl-C: {} (os error {})", ec.message(), ec.value()));
        co_return 1;
    }
    log_start(config_file, *config);
    auto outcome = co_await run_service_select(run_service(std::move(*config)), ctrl_c);
    int status = service_exit_status(outcome);
    // A plain call, not an await: the stop may have cancelled this task,
    // and an await would end it before the sweep.
    sweep_stale_browser_dirs();
    co_return status;
}

asio::awaitable<int> run_desktop(DesktopCommand command, asio::thread_pool& blocking) {
    log::init_logging("warn");
    if (auto* c = std::get_if<desktop_command::Apps>(&command)) co_return co_await desktop_apps_command(c->json);
    if (auto* c = std::get_if<desktop_command::Inspect>(&command))
        co_return co_await desktop_inspect_command(std::move(c->app), std::move(c->screenshot));
    // The rest wait on the desktop, the user or a timer in plain calls.
    if (auto* c = std::get_if<desktop_command::Reconnect>(&command))
        co_return co_await off_runtime(blocking,
                                       [c] { return reconnect_session(std::move(c->config), std::move(c->user)); });
    if (auto* c = std::get_if<desktop_command::Spy>(&command))
        co_return co_await off_runtime(blocking, [c] { return desktop_spy_command(std::move(c->app), c->interval_ms); });
    auto& r = std::get<desktop_command::Record>(command);
    co_return co_await off_runtime(blocking, [&r] {
        return desktop_record_command(std::move(r.app), std::move(r.name), std::move(r.owner), std::move(r.out));
    });
}

}  // namespace

asio::awaitable<ServiceOutcome> run_service_select(asio::awaitable<void> service, platform::SignalWait& ctrl_c) {
    auto result = co_await (guarded(std::move(service)) || wait_ctrl_c(ctrl_c));
    if (result.index() == 1) co_return ServiceOutcome{true, std::nullopt};
    co_return ServiceOutcome{false, std::move(std::get<0>(result))};
}

int service_exit_status(const ServiceOutcome& outcome) {
    if (outcome.ctrl_c) {
        log::info(kTarget, "stopping");
        return 0;
    }
    if (outcome.error) {
        log::error(kTarget, "{}", OwnText(outer_message(*outcome.error)));
        return 1;
    }
    return 0;
}

int run_install_command(const InstallArgs& args) {
    try {
        install_service(args);
        return 0;
    } catch (const Error& e) {
        print_error_line("error: ", e.display());
        return 1;
    }
}

int run_uninstall_command(bool purge) {
    try {
        uninstall_service(purge);
        return 0;
    } catch (const Error& e) {
        print_error_line("error: ", e.display());
        return 1;
    }
}

int run_msi_start_command() {
    try {
        start_service_if_installed();
        return 0;
    } catch (const Error& e) {
        print_error_line("error: ", e.display());
        return 1;
    }
}

asio::awaitable<int> dispatch(Cli cli, asio::thread_pool& blocking) {
    auto& command = cli.command;
    // Commands that run test scripts warm their script hosts from the start;
    // `test run` runs one script, so it warms one and starts no spare.
    const bool runs_scripts = std::holds_alternative<commands::Test>(command) ||
                              std::holds_alternative<commands::Run>(command) ||
                              std::holds_alternative<commands::Explore>(command) ||
                              std::holds_alternative<commands::Service>(command);
    // `test run` starts its one host itself, once its stop signals are
    // heard and its output folder is ready.
    if (runs_scripts && !std::holds_alternative<commands::Test>(command))
        runner::host::start_script_hosts();
    // So is the pool their engine tasks wait on, off the runtime: starting
    // its threads takes milliseconds that a run would otherwise wait for.
    if (runs_scripts) asio::post(blocking, [] { runner::default_script_pool(); });
    if (auto* c = std::get_if<commands::Run>(&command)) co_return co_await run_command(std::move(c->args));
    if (auto* c = std::get_if<commands::Test>(&command)) {
        log::init_logging("warn");
        co_return co_await test_run_command(std::move(std::get<tests::Run>(c->command).args), blocking);
    }
    if (auto* c = std::get_if<commands::Explore>(&command)) {
        log::init_logging("info");
        auto& a = c->args;
        int status = 0;
        try {
            co_await run_paired(std::move(a.server_url), std::move(a.pair), std::max<uint32_t>(a.sessions, 1),
                                a.headed, std::move(a.chromium), a.no_sandbox, std::move(a.ca_cert), a.desktop);
        } catch (const Error& e) {
            print_error_line("error: ", e.display());
            status = 1;
        }
        // The browser a session still held ends now, and the folders of
        // every browser go before the process does.
        sweep_stale_browser_dirs();
        co_return status;
    }
    if (auto* c = std::get_if<commands::Desktop>(&command))
        co_return co_await run_desktop(std::move(c->command), blocking);
    // The commands below are plain calls that wait: for the next request on
    // standard input (the desktop worker), for a service's whole life, for
    // tools and pauses. They run on the blocking pool, never on a runtime
    // thread.
    if (auto* c = std::get_if<commands::DesktopWorker>(&command))
        co_return co_await off_runtime(blocking, [paired = c->paired] { return run_desktop_worker(paired); });
    if (auto* c = std::get_if<commands::UsageWorker>(&command)) {
        try {
            co_await usage_worker_main(std::move(c->domains),
                                       std::chrono::seconds(static_cast<std::chrono::seconds::rep>(c->idle_after)));
            co_return 0;
        } catch (const Error& e) {
            print_error_line("usage-worker: ", outer_message(e));
            co_return 1;
        }
    }
    if (auto* c = std::get_if<commands::Install>(&command)) {
        int status = co_await off_runtime(blocking, [c] { return run_install_command(c->args); });
        c->args = InstallArgs{};  // released after the call
        co_return status;
    }
    if (auto* c = std::get_if<commands::Uninstall>(&command))
        co_return co_await off_runtime(blocking, [purge = c->purge] { return run_uninstall_command(purge); });
    if (auto* c = std::get_if<commands::Service>(&command))
        co_return co_await off_runtime(blocking, [c] { return run_service_command(std::move(c->config)); });
    co_return co_await off_runtime(blocking, [] { return run_msi_start_command(); });
}

void exit_process(int status) {
    std::fflush(nullptr);
    platform::exit_now(status);
}

asio::awaitable<void> async_main(asio::thread_pool& blocking, int argc, char** argv) {
    Cli cli = parse_cli(argc, argv);
    int status = co_await dispatch(std::move(cli), blocking);
    exit_process(status);
}

namespace {

// `test run` hears Ctrl-C, SIGTERM and SIGHUP from its first moment, before
// the constructors of the program's own objects (this one comes first) and
// long before main; its command takes over what arrived meanwhile. The C
// library hands a constructor the program's arguments.
__attribute__((constructor(101))) void hold_test_run_stop_signals(int argc, char** argv, char**) {
    if (argc >= 2 && argv && argv[1] && std::string_view(argv[1]) == "test") hold_stop_signals();
}

}  // namespace

int main(int argc, char** argv) {
    // A script host is this same program, started by the agent for one run;
    // it needs none of the agent's set-up.
    if (argc == 2 && std::string_view(argv[1]) == runner::host::kScriptHostCommand)
        return runner::host::script_host_main();
    std::setlocale(LC_CTYPE, "C.UTF-8");
    platform::ignore_sigpipe();
    // A write past the file-size limit fails as a full disk does, with its
    // error, instead of ending the process with half a file.
    platform::ignore_file_size_signal();
    log::route_library_logs();
    // The script engine is set up once on the main thread, before any other
    // thread exists; `test run` runs no script in this process and leaves
    // the set-up to its script check, which runs while its browser starts.
    if (argc < 2 || std::string_view(argv[1]) != "test") runner::engine_init();
    std::unique_ptr<Runtime> runtime;
    try {
        runtime = std::make_unique<Runtime>();
    } catch (const std::exception& e) {
        write_terminal(stderr, fmt::format("Failed building the Runtime: {}\n", e.what()));
        exit_process(101);
    }
    try {
        runtime->block_on(async_main(runtime->blocking(), argc, argv));
    } catch (const std::exception& e) {
        write_terminal(stderr, fmt::format("error: {}\n", e.what()));
        exit_process(1);
    }
    // async_main ends the process itself; reaching here means it returned.
    exit_process(0);
}

}  // namespace mendrel::agent
