// The service loop runs the exploration poll on its own: with exploration
// on it offers its session limit, with it off it still polls with no
// capacity, and the check-in reports the sessions held against the limit.

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/service/service_loop.hpp"
#include "agent/service/service_support.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;

struct ServiceExplore : ::testing::Test {
    service_test::NoProxyEnv no_proxy;
    test::EnvGuard env{{"MENDREL_AGENT_TOKEN", std::nullopt}, {"MENDREL_INSTANCE_ID", std::nullopt}};
    test::FrozenClock frozen;
    test::FakeListener listener;
    service_test::Runtime runtime;
    // The service makes its state folder.
    test::TempFolder folder{"mendrel-service-explore-"};
    fs::path dir = folder.path / "state";
    AbortOnDrop task;

    ServiceExplore() { Clock::use_test_time(); }
    ~ServiceExplore() override { task = AbortOnDrop(); }
    void start(uint32_t sessions, bool live) {
        RunConfig config;
        config.server_url = listener.url();
        config.enrollment_token = "enroll-secret";
        config.state_dir = dir;
        config.chromium = dir / "no-chromium";
        config.explore_sessions = sessions;
        config.live_view = live;
        task = AbortOnDrop(spawn_task(runtime.executor(), run_service(config, ServiceHooks{})));
    }
};

TEST_F(ServiceExplore, PollsWithItsLimitAndReportsTheSessionsHeld) {
    start(2, true);
    ASSERT_TRUE(listener.wait_exchanges("explore/poll", 1));
    ASSERT_TRUE(listener.wait_exchanges("checkin", 1));
    auto poll = listener.exchanges("explore/poll").at(0);
    EXPECT_EQ(poll.body, R"({"sessions":[],"capacity":2,"live":[]})");
    EXPECT_EQ(poll.headers.at("authorization"), "Bearer runner-secret");
    auto report = json::parse(listener.exchanges("checkin").at(0).body);
    EXPECT_EQ(json::write(report.at("load").at("sessions")), R"({"busy":0,"total":2})");
}

TEST_F(ServiceExplore, ExplorationOffStillPollsWithNoCapacity) {
    start(0, false);
    ASSERT_TRUE(listener.wait_exchanges("explore/poll", 1));
    EXPECT_EQ(listener.exchanges("explore/poll").at(0).body, R"({"sessions":[],"capacity":0})");
}

}  // namespace
}  // namespace mendrel::agent
