// The service start hook of the installer: start an installed, stopped service once.

#include "agent/msi_start.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "core/error.hpp"
#include "platform/simulated/service.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

using namespace mendrel;
using namespace mendrel::agent;
namespace fs = std::filesystem;

// Runs start_service_if_installed() against a simulated service manager kept in a temporary
// folder. Setup points MENDREL_SYSTEM_ROOT at that folder and install() opens its manager on the
// same root, so the call under test finds the record a test stored. outcome() folds success and a
// thrown Error into one string, which lets a test compare results directly. The stored record then
// shows whether a start was really made.
class MsiStart : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("MENDREL_SYSTEM_ROOT", root.string());
    }

    platform::ServiceHandle install(platform::ServiceRecord rec) {
        return platform::ServiceManager::open_at(root, 0).create_service("mendrel-agent", rec);
    }
    std::string outcome() {
        try {
            start_service_if_installed();
            return "ok";
        } catch (const Error& e) {
            return e.display();
        }
    }

    // The service store makes its folder.
    mendrel::test::TempFolder folder{"mendrel-msi-"};
    // Built from folder, so it must stay declared after it: members are initialized in declaration
    // order.
    const fs::path root = folder.path / "system";
    mendrel::test::EnvGuard env;
};

TEST_F(MsiStart, NotInstalledIsSuccess) {
    // Compared with a count taken beforehand, so a handle left open on the not-installed path
    // shows up.
    const int handles = platform::ServiceManager::open_handles_for_testing();
    EXPECT_EQ(outcome(), "ok");
    EXPECT_EQ(platform::ServiceManager::open_handles_for_testing(), handles);
}

TEST_F(MsiStart, StartsAStoppedServiceOnce) {
    auto svc = install({});
    EXPECT_EQ(outcome(), "ok");
    auto rec = svc.record();
    EXPECT_EQ(rec.start_count, 1u);
    EXPECT_TRUE(rec.last_start_args.empty());
    // Start pending now: the manager refuses a second start.
    EXPECT_EQ(outcome(), "IO error in winapi call: An instance of the service is already running. (os error 1056)");
}

TEST_F(MsiStart, RunningServiceIsLeftAlone) {
    platform::ServiceRecord rec;
    rec.state = 4;
    auto svc = install(rec);
    EXPECT_EQ(outcome(), "ok");
    // "ok" alone would not tell a skipped start from a successful one; the zero count does.
    EXPECT_EQ(svc.record().start_count, 0u);
}

TEST_F(MsiStart, AccessDeniedIsAnError) {
    platform::ServiceRecord rec;
    rec.denied_access = platform::win::service_start;
    install(rec);
    EXPECT_EQ(outcome(), "IO error in winapi call: Access is denied. (os error 5)");
}

TEST_F(MsiStart, RefusalsAndBadStates) {
    platform::ServiceRecord rec;
    rec.start_type = "disabled";
    auto svc = install(rec);
    EXPECT_TRUE(outcome().starts_with("IO error in winapi call: The service cannot be started")) << outcome();
    // The local record still holds the values set here, and update() stores it whole, so the
    // refusal for "disabled" has to be cleared before the next case.
    rec.start_type = "auto";
    rec.state = 9;
    svc.update(rec);
    EXPECT_EQ(outcome(), "invalid service status value: invalid unsigned integer for the target type: 9");
    // Back to a valid state, as 9 would fail on the status before any start was tried.
    rec.state = 1;
    rec.start_failure = 1053;
    svc.update(rec);
    EXPECT_EQ(outcome(), "IO error in winapi call: Unknown error 1053 (os error 1053)");
}
