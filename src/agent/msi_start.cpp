/*
 * Opens the service manager, then the service, reads its state and asks for a start when that
 * state is anything but running. A platform failure at each step leaves as an Error made by
 * winapi, except the code for an absent service, which ends the call quietly.
 */
#include "agent/msi_start.hpp"

#include <optional>

#include <fmt/format.h>

#include "platform/simulated/service.hpp"

namespace mendrel::agent {

namespace {

Error winapi(const platform::SystemError& e) { return Error(e.display()).with_context("IO error in winapi call"); }

}  // namespace

void start_service_if_installed() {
    namespace win = platform::win;
    std::optional<platform::ServiceManager> manager;
    try {
        manager.emplace(platform::ServiceManager::open(win::sc_manager_connect));
    } catch (const platform::SystemError& e) {
        throw winapi(e);
    }
    // Declared after the manager, so it is closed first.
    std::optional<platform::ServiceHandle> service;
    try {
        service.emplace(manager->open_service("mendrel-agent", win::service_start | win::service_query_status));
    } catch (const platform::SystemError& e) {
        if (e.code() == win::service_does_not_exist) return;
        throw winapi(e);
    }
    uint32_t state = 0;
    try {
        state = service->query_state();
    } catch (const platform::SystemError& e) {
        throw winapi(e);
    }
    // Checked before the comparison with running: a number outside 1 to 7, such as 0 or 8, throws
    // here instead of counting as "not running" and leading to a start.
    if (state < 1 || state > 7)
        throw Error(fmt::format("invalid unsigned integer for the target type: {}", state))
            .with_context("invalid service status value");
    if (state == static_cast<uint32_t>(platform::ServiceState::running)) return;
    try {
        service->start({});
    } catch (const platform::SystemError& e) {
        throw winapi(e);
    }
}

}  // namespace mendrel::agent
