// The service host: the built agent started through the simulated service
// manager runs the service loop against the listener stand-in, reports its
// states to its record, wakes on a session change that arrives on its
// control socket, and stops on SIGTERM; its log rotates past 16 MiB.

#include "agent/install/service_host.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/config.hpp"
#include "core/error.hpp"
#include "platform/simulated/service.hpp"
#include "platform/simulated/service_process.hpp"
#include "support/env_guard.hpp"
#include "support/fake_listener.hpp"
#include "support/run_exe.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using mendrel::test::slurp;
using mendrel::test::TempFolder;

// None of the test's own proxy, token and log settings reach the service.
struct ServiceEnv {
    test::EnvGuard guard{{"HTTPS_PROXY", std::nullopt}, {"HTTP_PROXY", std::nullopt},
                         {"https_proxy", std::nullopt}, {"http_proxy", std::nullopt},
                         {"ALL_PROXY", std::nullopt},   {"all_proxy", std::nullopt},
                         {"MENDREL_LOG", std::nullopt}, {"MENDREL_AGENT_TOKEN", std::nullopt},
                         {"MENDREL_INSTANCE_ID", std::nullopt}};
};

// The service's agent.toml in `dir`, its state in "state" there. No
// Chromium: the warm-up fails at once and the loop goes on.
fs::path write_config(const fs::path& dir, const test::FakeListener& listener) {
    const fs::path toml = dir / "agent.toml";
    std::ofstream(toml) << "server_url = \"" << listener.url() << "\"\nenrollment_token = \"enroll-secret\"\n"
                        << "state_dir = \"" << (dir / "state").string() << "\"\nchromium = \""
                        << (dir / "none").string() << "\"\n";
    return toml;
}

// The built agent's `service` with this configuration, installed in the
// simulated manager at `system` and started.
platform::ServiceHandle start_service(const fs::path& system, const fs::path& toml) {
    auto manager = platform::ServiceManager::open_at(system, platform::win::sc_manager_create_service);
    platform::ServiceRecord record;
    record.binary_path = test::test_binary();
    record.arguments = {"service", "--config", toml.string()};
    auto service = manager.create_service(kServiceName, record);
    service.start({});
    return service;
}

TEST(ServiceHost, RunsUnderTheManagerWakesOnASessionChangeAndStopsOnSigterm) {
    TempFolder root{"mendrel-host-"};
    ServiceEnv env;
    test::FakeListener listener;
    const fs::path state = root.path / "state";
    const fs::path toml = write_config(root.path, listener);

    const fs::path system = root.path / "system";
    auto service = start_service(system, toml);

    ASSERT_TRUE(listener.wait_exchanges("checkin", 1)) << slurp(state / "logs" / "agent.log");
    EXPECT_EQ(service.query_state(), static_cast<uint32_t>(platform::ServiceState::running));
    ASSERT_TRUE(platform::service_process(system, kServiceName));

    // A logon wakes the check-in long before its minute is up.
    platform::send_service_control(system, kServiceName,
                                   {platform::win::service_control_sessionchange, 5});
    EXPECT_TRUE(listener.wait_exchanges("checkin", 2, 30s));

    ASSERT_TRUE(platform::signal_service_stop(system, kServiceName));
    ASSERT_TRUE(platform::wait_service_ended(system, kServiceName, 30000ms)) << slurp(state / "logs" / "agent.log");
    EXPECT_EQ(service.query_state(), static_cast<uint32_t>(platform::ServiceState::stopped));
    EXPECT_EQ(service.record().service_exit_code, 0u);
    const fs::path log = state / "logs" / "agent.log";
    EXPECT_NE(slurp(log).find("stopping"), std::string::npos) << slurp(log);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A SIGHUP or SIGINT that reaches the service stops it as its stop control
// does, instead of killing it: "stopping", stopped with code 0.
TEST(ServiceHost, AHangupOrInterruptStopsItCleanly) {
    for (int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        TempFolder root{"mendrel-host-"};
        ServiceEnv env;
        test::FakeListener checkins;
        const fs::path log = root.path / "state" / "logs" / "agent.log";
        const fs::path manager_root = root.path / "system";
        auto started = start_service(manager_root, write_config(root.path, checkins));
        ASSERT_TRUE(checkins.wait_exchanges("checkin", 1)) << slurp(log);
        auto pid = platform::service_process(manager_root, kServiceName);
        ASSERT_TRUE(pid);
        ASSERT_EQ(::kill(*pid, sig), 0);
        ASSERT_TRUE(platform::wait_service_ended(manager_root, kServiceName, 30000ms)) << slurp(log);
        EXPECT_EQ(started.query_state(), static_cast<uint32_t>(platform::ServiceState::stopped));
        EXPECT_EQ(started.record().service_exit_code, 0u);
        EXPECT_NE(slurp(log).find("stopping"), std::string::npos) << slurp(log);
    }
}

TEST(ServiceHost, AFailedConfigStopsWithACodeAndIsLogged) {
    TempFolder root{"mendrel-host-"};
    test::EnvGuard env{{"ProgramData", root.path.string()}, {"MENDREL_LOG", std::nullopt}};
    const fs::path system = root.path / "system";
    auto manager = platform::ServiceManager::open_at(system, platform::win::sc_manager_create_service);
    platform::ServiceRecord record;
    record.binary_path = test::test_binary();
    record.arguments = {"service", "--config", (root.path / "missing.toml").string()};
    auto service = manager.create_service(kServiceName, record);
    service.start({});
    // The process registers, then ends on its own.
    ASSERT_TRUE(platform::wait_service_ended(system, kServiceName, 30000ms));
    EXPECT_EQ(service.query_state(), static_cast<uint32_t>(platform::ServiceState::stopped));
    EXPECT_NE(service.record().service_exit_code, 0u);
    const std::string log = slurp(root.path / "mendrel-agent" / "logs" / "agent.log");
    EXPECT_NE(log.find("config: "), std::string::npos) << log;
}

// The printed line carries the cause, not the file's path alone.
TEST(ServiceHost, AConfigFailurePrintsThePathAndItsCause) {
    TempFolder root{"mendrel-host-"};
    const fs::path toml = root.path / "agent.toml";
    std::ofstream(toml) << "concurrency = true\n";
    try {
        load_service_config(toml);
        ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
        EXPECT_EQ(config_failure_line(e),
                  "config: " + toml.string() + ": invalid type: boolean `true`, expected u32 at line 1 column 15\n");
    }
}

TEST(ServiceHost, TheLogTurnsOverOnlyPastSixteenMebibytes) {
    TempFolder root{"mendrel-host-"};
    const fs::path logs = root.path / "logs";
    fs::create_directories(logs);
    auto fill = [&](const fs::path& p, uintmax_t size) {
        std::ofstream(p).flush();
        fs::resize_file(p, size);
    };
    fill(logs / "agent.log", 16777216);
    fill(logs / "agent.log.1", 3);
    ASSERT_EQ(prepare_agent_log(root.path), logs / "agent.log");
    EXPECT_EQ(fs::file_size(logs / "agent.log"), 16777216u);
    EXPECT_EQ(fs::file_size(logs / "agent.log.1"), 3u);
    fill(logs / "agent.log", 16777217);
    ASSERT_TRUE(prepare_agent_log(root.path));
    EXPECT_EQ(fs::file_size(logs / "agent.log"), 0u);
    EXPECT_EQ(fs::file_size(logs / "agent.log.1"), 16777217u);
}

}  // namespace
}  // namespace mendrel::agent
