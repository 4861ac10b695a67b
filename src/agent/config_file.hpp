#pragma once
// agent.toml: the agent's settings file, read strictly into FileConfig.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/profiles.hpp"
#include "platform/path.hpp"

namespace mendrel::json {
template <class T>
struct RecordDesc;
}

namespace mendrel::agent {

// A named launch profile of a desktop app (the worker link's record).
using AppProfile = desktop::AppProfile;

// The settings as the file states them; keys the file leaves out stay unset.
struct FileConfig {
    std::optional<std::string> server_url;
    std::optional<std::string> enrollment_token;
    std::optional<platform::Path> enrollment_token_file;
    std::optional<platform::Path> state_dir;
    std::optional<platform::Path> chromium;
    std::vector<std::string> chromium_args;
    std::optional<bool> no_sandbox;
    std::optional<std::string> proxy;
    std::optional<std::vector<std::string>> no_proxy;  // an empty list is not unset
    std::optional<uint32_t> concurrency;
    std::optional<uint32_t> case_concurrency;
    std::optional<platform::Path> client_cert;
    std::optional<platform::Path> client_key;
    std::optional<platform::Path> ca_cert;
    std::optional<bool> explore;
    std::optional<uint32_t> explore_sessions;
    std::optional<bool> explore_desktop;
    std::optional<std::string> desktop_user;
    std::vector<std::string> desktop_apps;
    std::optional<bool> desktop_auto_reconnect;
    std::map<std::string, AppProfile> desktop_app_profiles;  // byte order of the names
    std::optional<bool> allow_admin_desktop_user;
    std::vector<std::string> desktop_spare;
    std::optional<bool> live_view;

    // Every key optional; a key it does not declare is refused.
    static const json::RecordDesc<FileConfig>& desc();
    bool operator==(const FileConfig&) const = default;
};

// The file's text (TOML 1.1) into a FileConfig. Throws mendrel::Error whose
// text is the reader's message followed by " at line L column C" (never an
// excerpt of the file, which may hold secrets).
FileConfig parse_file_config(std::string_view text);

// Reads `path` whole and parses it; failures read "<path>: <cause>".
FileConfig load_agent_toml(const platform::Path& path);

// The record as agent.toml text, the one writer of the file: `heading`
// (one line) as its first comment when given, then the keys that are set
// in a fixed order (the service's connection, the browser, the limits,
// the certificates, exploration, live views, the desktop), each setting
// that changes what the runner may do under a comment saying so, then the
// app profiles' tables. parse_file_config of the result gives the record
// back.
std::string write_file_config(const FileConfig& config, std::string_view heading = {});

// Writes that text to `path` atomically (platform::write_file_atomic).
void write_agent_toml(const platform::Path& path, const FileConfig& config, std::string_view heading = {});

}  // namespace mendrel::agent
