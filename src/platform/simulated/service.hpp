#pragma once
// The service control manager of this platform: a simulated store of
// services under a root folder (one JSON record per service), with the
// operations, access rights, states and failure codes of the Windows
// manager the agent is written against.
//
// The root is $MENDREL_SYSTEM_ROOT when set, else the folder "system" of the
// default state folder. Records are written through write_file_atomic.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace mendrel::platform {

// System error codes reported by the service layer.
namespace win {
constexpr int access_denied = 5;
constexpr int invalid_parameter = 87;
constexpr int service_already_running = 1056;
constexpr int service_disabled = 1058;
constexpr int service_does_not_exist = 1060;
constexpr int service_cannot_accept_ctrl = 1061;
constexpr int service_not_active = 1062;
constexpr int service_exists = 1073;

constexpr uint32_t sc_manager_connect = 0x0001;
constexpr uint32_t sc_manager_create_service = 0x0002;
constexpr uint32_t service_change_config = 0x0002;
constexpr uint32_t service_query_status = 0x0004;
constexpr uint32_t service_start = 0x0010;
constexpr uint32_t service_stop = 0x0020;
constexpr uint32_t service_delete = 0x10000;
}  // namespace win

// A failed call of the service layer: the system's text for the code and
// " (os error N)", as "Access is denied. (os error 5)".
class SystemError : public Error {
public:
    explicit SystemError(int code);
    int code() const { return code_; }

private:
    int code_;
};

std::string system_error_text(int code);

// Current states as the manager reports them (raw values 1 to 7).
enum class ServiceState : uint32_t {
    stopped = 1,
    start_pending = 2,
    stop_pending = 3,
    running = 4,
    continue_pending = 5,
    pause_pending = 6,
    paused = 7,
};

// One service as the store keeps it.
struct ServiceRecord {
    uint32_t state = 1;              // raw current state
    std::string start_type = "auto";  // "auto", "demand" or "disabled"
    std::string binary_path;
    std::vector<std::string> arguments;
    std::string description;
    uint32_t denied_access = 0;  // rights the caller is refused (the simulated access rule)
    int start_failure = 0;       // error a start request meets (its process fails), 0 for none
    uint64_t start_count = 0;
    std::vector<std::string> last_start_args;
    uint32_t service_exit_code = 0;  // the service-specific code of its last stop
    // How the service is registered: its display name, type, error control,
    // account, the command line as the manager shows it, and what the
    // manager does when the service fails (the reset period in seconds, the
    // restart delays in milliseconds of the first, second and later
    // failures, and whether failures other than a crash count).
    std::string display_name;
    std::string service_type = "own_process";
    std::string error_control = "normal";
    std::string account = "LocalSystem";
    std::string command_line;
    uint32_t failure_reset_s = 0;
    std::vector<uint32_t> failure_restart_ms;
    bool failure_actions_on_non_crash = false;
};

std::filesystem::path system_root();
// The state folder a console `run` was given (--state-dir, or state_dir in
// its agent.toml): the system root is then its folder "system", unless
// $MENDREL_SYSTEM_ROOT names another; what reads the simulated system
// (the usage collection's SRUM stand-in among them) reads it there. None:
// the default state folder's.
void use_state_folder(std::optional<std::filesystem::path> folder);

class ServiceHandle;

class ServiceManager {
public:
    // Connects to the manager under `root` (default system_root()).
    static ServiceManager open(uint32_t access);
    static ServiceManager open_at(std::filesystem::path root, uint32_t access);

    ServiceManager(ServiceManager&& other) noexcept;
    ServiceManager& operator=(ServiceManager&&) = delete;
    ~ServiceManager();

    // Throws SystemError(service_does_not_exist) for an unknown name and
    // SystemError(access_denied) when a requested right is refused.
    ServiceHandle open_service(std::string_view name, uint32_t access) const;
    // Throws SystemError(service_exists) when the name is taken.
    ServiceHandle create_service(std::string_view name, const ServiceRecord& record) const;

    // Handles of managers and services open in this process (for checks
    // that every path closes what it opened).
    static int open_handles_for_testing();

private:
    explicit ServiceManager(std::filesystem::path root);
    friend class ServiceHandle;
    std::filesystem::path root_;
    bool open_ = false;
};

class ServiceHandle {
public:
    ServiceHandle(ServiceHandle&& other) noexcept;
    ServiceHandle& operator=(ServiceHandle&&) = delete;
    ~ServiceHandle();

    // The raw current state (may lie outside 1 to 7 in a damaged store).
    uint32_t query_state() const;
    // A start request with `args`; returns once the manager accepted it
    // (the state becomes start-pending) and started the binary, detached,
    // with the dispatcher connection (a binary that is not on this machine
    // is not started). Refused when disabled, not stopped, or the process
    // cannot start.
    void start(const std::vector<std::string>& args) const;
    ServiceRecord record() const;
    void update(const ServiceRecord& record) const;
    void remove() const;
    // ControlService with the stop control: SIGTERM to the service's
    // process, whose status report then says stopped; a service without a
    // process stops at once. SystemError(service_not_active) when stopped.
    void stop() const;

private:
    friend class ServiceManager;
    ServiceHandle(std::filesystem::path file, uint32_t access);
    std::filesystem::path file_;
    uint32_t access_ = 0;
    bool open_ = false;
};

}  // namespace mendrel::platform
