#pragma once
// `desktop reconnect`: moves the desktop account's disconnected session back
// to the console, asking the installed service first and connecting the
// session directly when the service cannot be asked. Exit codes: 0 done or
// already active, 1 failed, 2 no account to work on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path.hpp"
#include "platform/simulated/sessions.hpp"

namespace mendrel::agent {

// What the command works with; tests give their own.
struct ReconnectEnv {
    std::function<std::vector<platform::SessionInfo>()> sessions;
    // Sends control 128 to the installed service: none when delivered, else
    // why not.
    std::function<std::optional<std::string>()> send_control;
    // Connects the session to the console: none on success, else why not.
    std::function<std::optional<std::string>(uint32_t session)> transfer;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
    platform::Path default_config;
};

// The machine's own: its sessions, its service and tscon.
ReconnectEnv default_reconnect_env();

// The control the service takes as "connect the desktop session to the
// console": none when delivered.
std::optional<std::string> ask_service_to_reconnect();

int reconnect_with(const ReconnectEnv& env, const std::optional<platform::Path>& config,
                   const std::optional<std::string>& user);

}  // namespace mendrel::agent
