#pragma once
// The started service's side of the simulated service manager: the
// connection the manager hands the process it starts (without one the
// process was not started as a service), its status reports to the record,
// and the owner-only control socket on which session changes and
// user-defined controls arrive. Stop and shutdown come as SIGTERM.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"
#include "platform/simulated/service.hpp"

namespace mendrel::platform {

namespace win {
constexpr int failed_service_controller_connect = 1063;

constexpr uint32_t service_control_stop = 1;
constexpr uint32_t service_control_interrogate = 4;
constexpr uint32_t service_control_shutdown = 5;
constexpr uint32_t service_control_sessionchange = 14;
constexpr uint32_t service_control_preshutdown = 15;
constexpr uint32_t service_user_defined_control = 0x100;
}  // namespace win

class ServiceConnection {
public:
    // The connection of this process, started by the manager as the
    // service `name`; SystemError(1063) when it was not.
    static ServiceConnection connect(std::string_view name);

    const std::string& name() const { return name_; }
    // Records the state (and, when stopped, the service-specific exit code).
    void report(ServiceState state, uint32_t specific_exit_code = 0) const;
    // Opens the owner-only control socket (a listening Unix socket).
    UniqueFd open_controls() const;

private:
    ServiceConnection(std::filesystem::path services, std::string name)
        : services_(std::move(services)), name_(std::move(name)) {}
    std::filesystem::path services_;
    std::string name_;
};

struct ServiceControl {
    uint32_t code = 0;
    uint32_t event = 0;
};

// Waits for the next control on the listening socket; none when the socket
// was shut down.
std::optional<ServiceControl> next_service_control(int listening);
inline std::optional<ServiceControl> next_service_control(const UniqueFd& listening) {
    return next_service_control(listening.get());
}

// Sends a control to the running service `name` of the store under `root`
// (its control socket); SystemError(1061) when it does not listen.
void send_service_control(const std::filesystem::path& root, std::string_view name, ServiceControl control);

// The process the running service `name` reported, if any.
std::optional<pid_t> service_process(const std::filesystem::path& root, std::string_view name);
// Stop or shutdown: SIGTERM to the service's process. False when none runs.
bool signal_service_stop(const std::filesystem::path& root, std::string_view name);
// Waits until the service's process has ended, at most `limit`; true when
// it has (or none ran).
bool wait_service_ended(const std::filesystem::path& root, std::string_view name, std::chrono::milliseconds limit);

}  // namespace mendrel::platform
