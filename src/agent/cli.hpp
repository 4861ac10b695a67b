#pragma once
// The command line: the command tree with every option, its environment
// variable and help text, and the records a successful parse yields.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/path.hpp"

namespace mendrel::agent {

using Path = platform::Path;

// The `run` options other than `config`; absent when neither the option nor
// its variable was given. The configuration merges them over agent.toml.
struct ConfigOverrides {
    std::optional<std::string> server_url;
    std::optional<std::string> enrollment_token;
    std::optional<Path> state_dir;
    std::optional<Path> chromium;
    bool no_sandbox = false;
    std::optional<std::string> proxy;
    std::optional<std::string> no_proxy;  // comma-separated
    std::optional<uint32_t> concurrency;
    std::optional<uint32_t> case_concurrency;
    std::optional<Path> client_cert;
    std::optional<Path> client_key;
    std::optional<Path> ca_cert;
    bool explore = false;
    std::optional<uint32_t> explore_sessions;
    bool explore_desktop = false;
    std::optional<std::string> desktop_user;
    std::optional<std::string> desktop_apps;  // comma-separated
};

// Every `run` option: the file to read, and what overrides it.
struct RunArgs : ConfigOverrides {
    std::optional<Path> config;
};

struct TestRunArgs {
    Path file;
    std::optional<Path> out;
    bool headed = false;
    std::optional<std::string> step;
    std::optional<Path> chromium;
    bool no_sandbox = false;
    std::optional<Path> secrets;
    std::optional<Path> env;
    std::vector<std::pair<std::string, std::string>> params;
};

struct ExploreArgs {
    std::string server_url;
    std::string pair;
    uint32_t sessions = 2;
    bool headed = false;
    std::optional<Path> chromium;
    bool no_sandbox = false;
    std::optional<Path> ca_cert;
    bool desktop = false;
};

struct InstallArgs {
    std::string server_url;
    std::optional<Path> enrollment_token_file;
    std::optional<std::string> desktop_user;
    std::optional<std::string> desktop_apps;
    bool autologon = false;
    bool allow_admin_desktop_user = false;
    bool explore = false;
    bool explore_desktop = false;
    bool no_live_view = false;
    std::optional<Path> ca_cert;
    std::optional<Path> client_cert;
    std::optional<Path> client_key;
    bool force = false;
};

namespace desktop_command {
struct Apps {
    bool json = false;
};
struct Inspect {
    std::string app;
    std::optional<Path> screenshot;
};
struct Reconnect {
    std::optional<Path> config;
    std::optional<std::string> user;
};
struct Spy {
    std::optional<std::string> app;
    uint64_t interval_ms = 200;
};
struct Record {
    std::optional<std::string> app;
    std::optional<std::string> name;
    std::string owner = "team-platform";
    std::optional<Path> out;
};
}  // namespace desktop_command
using DesktopCommand = std::variant<desktop_command::Apps, desktop_command::Inspect, desktop_command::Reconnect,
                                    desktop_command::Spy, desktop_command::Record>;

namespace tests {
struct Run {
    TestRunArgs args;
};
}  // namespace tests
using Tests = std::variant<tests::Run>;

namespace commands {
struct Run {
    RunArgs args;
};
struct Test {
    Tests command;
};
struct Explore {
    ExploreArgs args;
};
struct Desktop {
    DesktopCommand command;
};
struct DesktopWorker {
    bool paired = false;
};
struct UsageWorker {
    uint64_t idle_after = 60;
    std::vector<std::string> domains;
};
struct Install {
    InstallArgs args;
};
struct Uninstall {
    bool purge = false;
};
struct Service {
    std::optional<Path> config;
};
struct MsiStartIfInstalled {};
}  // namespace commands

using Commands = std::variant<commands::Run, commands::Test, commands::Explore, commands::Desktop,
                              commands::DesktopWorker, commands::UsageWorker, commands::Install, commands::Uninstall,
                              commands::Service, commands::MsiStartIfInstalled>;

struct Cli {
    Commands command;
};

// Reads an environment variable: its bytes when set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
EnvLookup process_env();

// How a parse ends without a command: help, version or a usage error.
struct ParseExit {
    int code = 0;         // 0 for help and version, 2 for usage errors
    bool to_stdout = false;
    std::string text;     // printed as is
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// Parses `args` (the program path first) with `env` for the options'
// environment variables.
ParseOutcome parse_args(const std::vector<std::string>& args, const EnvLookup& env);

// Parses the process's own arguments; prints and ends the process on help,
// version and usage errors.
Cli parse_cli(int argc, char** argv);

// "a=b=c" -> ("a", "b=c"); nothing when there is no "=" or the name is blank.
std::optional<std::pair<std::string, std::string>> split_param_assignment(std::string_view value);

// "<version> (<commit>)".
std::string version_text();

}  // namespace mendrel::agent
