#pragma once
// The runner's configuration: agent.toml merged with the `run` options and
// their environment variables, defaults filled in, checked.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/cli.hpp"
#include "agent/config_file.hpp"
#include "core/proxy_settings.hpp"

namespace mendrel::agent {

// The merged, checked configuration the service runs with.
struct RunConfig {
    std::string server_url;
    std::optional<std::string> enrollment_token;  // never empty
    Path state_dir;
    std::optional<Path> chromium;
    std::vector<std::string> chromium_args;
    bool no_sandbox = false;
    ProxySettings proxy;
    uint32_t concurrency = 2;
    uint32_t case_concurrency = 2;
    std::optional<Path> client_cert;
    std::optional<Path> client_key;
    std::optional<Path> ca_cert;
    uint32_t explore_sessions = 0;  // 0: exploration off
    bool explore_desktop = false;
    std::optional<std::string> desktop_user;  // never blank
    std::vector<std::string> desktop_apps;
    std::map<std::string, AppProfile> desktop_app_profiles;
    std::vector<std::string> desktop_spare;
    bool desktop_auto_reconnect = false;
    bool allow_admin_desktop_user = false;
    bool live_view = true;
};
using Config = RunConfig;

// Merges and checks; throws mendrel::Error with the first failing check's
// message.
RunConfig validate_config(FileConfig file, ConfigOverrides overrides);

// `run`: the named file (which must exist), else the default file when it
// exists, else no file; then validate_config with the options.
RunConfig load_run_config(RunArgs args);

// The Windows-style service: the file must exist; no overrides.
RunConfig load_service_config(const std::optional<Path>& path);

// Splits at every comma, trims each piece, drops empty pieces.
std::vector<std::string> split_list(std::string_view text);

// True when USERPROFILE names the LocalSystem profile.
bool is_local_system_profile();

}  // namespace mendrel::agent
