#include "platform/simulated/service.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "platform/paths.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

using namespace mendrel;
using namespace mendrel::platform;
namespace fs = std::filesystem;

TEST(Paths, ProgramDataOrUnixDefaults) {
    mendrel::test::EnvGuard env{{"ProgramData", "/pd"}};
    EXPECT_EQ(default_state_dir(), fs::path("/pd/mendrel-agent"));
    EXPECT_EQ(default_config_path(), fs::path("/pd/mendrel-agent/agent.toml"));
    env.set("ProgramData", std::nullopt);
    EXPECT_EQ(default_state_dir(), fs::path("/var/lib/mendrel-agent"));
    EXPECT_EQ(default_config_path(), fs::path("/etc/mendrel-agent/agent.toml"));
    env.set("ProgramData", "");
    EXPECT_EQ(default_config_path(), fs::path("/etc/mendrel-agent/agent.toml"));
    env.set("MENDREL_SYSTEM_ROOT", "/sys-root");
    EXPECT_EQ(system_root(), fs::path("/sys-root"));
    env.set("MENDREL_SYSTEM_ROOT", std::nullopt);
    env.set("ProgramData", "/pd");
    EXPECT_EQ(system_root(), fs::path("/pd/mendrel-agent/system"));
    // The state folder a console run was given wins over the default; the
    // variable over both.
    use_state_folder("/given");
    EXPECT_EQ(system_root(), fs::path("/given/system"));
    env.set("MENDREL_SYSTEM_ROOT", "/sys-root");
    EXPECT_EQ(system_root(), fs::path("/sys-root"));
    use_state_folder(std::nullopt);
}

TEST(ServiceStore, OperationsAndFailureCodes) {
    // The store makes its folder.
    const mendrel::test::TempFolder folder{"mendrel-services-"};
    const fs::path root = folder.path / "services";
    const int handles = ServiceManager::open_handles_for_testing();
    {
        auto mgr = ServiceManager::open_at(root, win::sc_manager_connect);
        auto code = [&](auto fn) {
            try {
                fn();
            } catch (const SystemError& e) {
                return e.code();
            }
            return 0;
        };
        EXPECT_EQ(code([&] { mgr.open_service("mendrel-agent", win::service_start); }), win::service_does_not_exist);
        EXPECT_EQ(code([&] { mgr.open_service("../x", win::service_start); }), win::invalid_parameter);
        ServiceRecord rec;
        rec.binary_path = "/usr/bin/mendrel-agent";
        mgr.create_service("mendrel-agent", rec);
        EXPECT_EQ(code([&] { mgr.create_service("mendrel-agent", rec); }), win::service_exists);
        auto svc = mgr.open_service("mendrel-agent", win::service_start | win::service_query_status);
        EXPECT_EQ(svc.query_state(), 1u);
        svc.start({});
        EXPECT_EQ(svc.query_state(), static_cast<uint32_t>(ServiceState::start_pending));
        EXPECT_EQ(svc.record().start_count, 1u);
        EXPECT_EQ(code([&] { svc.start({}); }), win::service_already_running);
        auto r = svc.record();
        r.state = 1;
        r.start_type = "disabled";
        svc.update(r);
        EXPECT_EQ(code([&] { svc.start({}); }), win::service_disabled);
        r.denied_access = win::service_start;
        svc.update(r);
        EXPECT_EQ(code([&] { mgr.open_service("mendrel-agent", win::service_start); }), win::access_denied);
        EXPECT_EQ(code([&] { mgr.open_service("mendrel-agent", win::service_query_status).start({}); }),
                  win::access_denied);
        EXPECT_EQ(ServiceManager::open_handles_for_testing(), handles + 2);
    }
    EXPECT_EQ(ServiceManager::open_handles_for_testing(), handles);
    EXPECT_EQ(system_error_text(5), "Access is denied. (os error 5)");
}
