// The service loop in this process against the listener stand-in, its
// waits on the test clock: the enrollment's back-off and Retry-After, the
// check-in's report, its clamp and its Retry-After beyond the cap, and an
// unchanged configuration that is not applied again, under its artifact or
// a new one.

#include "agent/support/case_result.hpp"
#include "agent/service/service_loop.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent/service/service_support.hpp"
#include "agent/service/state_files.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/log_capture.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using mendrel::test::slurp;

struct LoopFixture : ::testing::Test {
    service_test::NoProxyEnv no_proxy;
    test::EnvGuard env{{"MENDREL_AGENT_TOKEN", std::nullopt}, {"MENDREL_INSTANCE_ID", std::nullopt}};
    test::FrozenClock frozen;
    test::FakeListener listener;
    service_test::Runtime runtime;
    // The service makes its state folder.
    test::TempFolder folder{"mendrel-loop-"};
    fs::path dir = folder.path / "state";
    AbortOnDrop task;

    LoopFixture() { Clock::use_test_time(); }
    ~LoopFixture() override { task = AbortOnDrop(); }

    RunConfig base_config() {
        RunConfig config;
        config.server_url = listener.url();
        config.enrollment_token = "enroll-secret";
        config.state_dir = dir;
        config.chromium = dir / "no-chromium";  // the warm-up fails at once
        return config;
    }
    void start() { start(base_config()); }
    void start(RunConfig config) {
        ServiceHooks hooks;
        task = AbortOnDrop(spawn_task(runtime.executor(), run_service(config, std::move(hooks))));
    }
    static size_t lines_with(const test::LogCapture& logs, const std::string& part) {
        size_t n = 0;
        for (const auto& l : logs.lines()) n += l.find(part) != std::string::npos;
        return n;
    }
    size_t count(const std::string& endpoint) { return listener.exchanges(endpoint).size(); }
    void wait_count(const std::string& endpoint, size_t n) {
        ASSERT_TRUE(listener.wait_exchanges(endpoint, n)) << endpoint;
    }
};

TEST_F(LoopFixture, EnrollmentBacksOffThenWaitsRetryAfterExactly) {
    test::LogCapture logs("info");
    listener.script("enroll", test::answer(500, "down"));
    listener.script("enroll", test::answer(429, "slow down", {{"Retry-After", "120"}}));
    start();
    wait_count("enroll", 1);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(1999ms);  // the first wait is 2 s and some milliseconds
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(count("enroll"), 1u);
    Clock::advance(1000ms);
    wait_count("enroll", 2);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(119900ms);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(count("enroll"), 2u);
    Clock::advance(200ms);
    wait_count("checkin", 1);

    auto checkin = listener.exchanges("checkin").front();
    EXPECT_EQ(checkin.headers.at("authorization"), "Bearer runner-secret");
    const std::string& body = checkin.body;
    EXPECT_NE(body.find(R"("applied_artifact":null)"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("health":"failed")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("results_dropped":0)"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("monitors":{"busy":0,"total":2})"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("test_api":1)"), std::string::npos) << body;
    EXPECT_TRUE(fs::exists(dir / "state.json"));
    size_t enrollment_errors = 0;
    for (const auto& l : logs.lines()) enrollment_errors += l.find("enrollment: HTTP ") != std::string::npos;
    EXPECT_EQ(enrollment_errors, 2u);
}

// The service asleep after a check-in that applied a configuration of one
// monitor: the check-in's wait, its desktop watch, the result upload, the
// monitor's schedule, and the case worker's loop and uploader. Waiting for
// all of them keeps the clock from moving before the check-in sleeps.
constexpr size_t kAsleep = 6;

TEST_F(LoopFixture, CheckinWaitsClampedRetryAfterBeyondTheCapAndNoReapply) {
    test::LogCapture logs("info");
    const std::string config =
        R"({"abi":1,"revision":2,"monitors":[{"name":"m","interval":"1h","timeout":"30s","test":{"name":"t",)"
        R"("timeout":"30s","browser":{"startUrl":"http://127.0.0.1:1/"},"script":"1","script_hash":"h"}}]})";
    listener.script("checkin", test::answer(200, R"({"desired_artifact":"a1","next_checkin_s":86400})"));
    listener.script("checkin", test::answer(503, "busy", {{"Retry-After", "600"}}));
    listener.script("checkin", test::answer(200, R"({"desired_artifact":"a1","next_checkin_s":0})"));
    for (int i = 0; i < 3; ++i)
        listener.script("checkin", test::answer(200, R"({"desired_artifact":"a1","next_checkin_s":60})"));
    listener.script("config", test::answer(200, config, {{"Content-Type", "application/json"}}));
    start();
    wait_count("checkin", 1);
    wait_count("config", 1);
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleep));
    Clock::advance(3599s);  // 86400 is cut to an hour
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleep));
    EXPECT_EQ(count("checkin"), 1u);
    Clock::advance(2s);
    wait_count("checkin", 2);  // 503 with Retry-After 600: beyond the 60 s cap
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleep));
    Clock::advance(599s);
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleep));
    EXPECT_EQ(count("checkin"), 2u);
    Clock::advance(2s);
    wait_count("checkin", 3);  // next_checkin_s 0 counts as 1
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleep));
    Clock::advance(1500ms);
    wait_count("checkin", 4);
    EXPECT_EQ(count("config"), 1u);  // the artifact in force is not fetched again
    size_t applying = 0;
    for (const auto& l : logs.lines()) applying += l.find("applying config") != std::string::npos;
    EXPECT_EQ(applying, 1u);
    EXPECT_TRUE(fs::exists(dir / "config.json"));
}

// A check-in waiting out its back-off after a failure checks in again as
// soon as the server answers any other exchange: here the upload of a
// monitor's result, on a clock that does not move.
TEST_F(LoopFixture, AnAnsweredExchangeEndsTheCheckInBackOff) {
    test::LogCapture logs("debug");
    listener.script("checkin", test::answer(503, "down"));
    std::shared_ptr<ServiceRunState> state;
    ServiceHooks hooks;
    hooks.started_for_testing = [&](std::shared_ptr<ServiceRunState> s) { state = std::move(s); };
    task = AbortOnDrop(spawn_task(runtime.executor(), run_service(base_config(), std::move(hooks))));
    wait_count("checkin", 1);
    // The check-in's back-off, its desktop watch and the idle upload.
    ASSERT_TRUE(Clock::wait_for_sleepers(3));
    EXPECT_EQ(count("checkin"), 1u);
    ASSERT_TRUE(state);

    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = "t";
    r.started_at = Clock::system_now();
    state->results()->push(test::masked(std::move(r)));
    wait_count("results", 1);
    wait_count("checkin", 2);
    EXPECT_EQ(lines_with(logs, "checking in: the server answered again"), 1u);
}

// The same configuration under a new artifact: fetched, not applied again,
// and saved under the new artifact, which the next check-in reports and
// does not fetch again.
TEST_F(LoopFixture, TheSameConfigurationUnderANewArtifactIsSavedNotApplied) {
    // Without a monitor, nothing but the service's own tasks sleeps.
    constexpr size_t kAsleepNoMonitor = kAsleep - 1;
    test::LogCapture logs("info");
    const std::string config = R"({"abi":1,"revision":2,"monitors":[]})";
    listener.script("checkin", test::answer(200, R"({"desired_artifact":"a1","next_checkin_s":60})"));
    for (int i = 0; i < 2; ++i)
        listener.script("checkin", test::answer(200, R"({"desired_artifact":"a2","next_checkin_s":60})"));
    for (int i = 0; i < 2; ++i)
        listener.script("config", test::answer(200, config, {{"Content-Type", "application/json"}}));
    start();
    wait_count("config", 1);
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleepNoMonitor));
    ASSERT_TRUE(load_applied(dir));
    EXPECT_EQ(load_applied(dir)->artifact, "a1");
    Clock::advance(61s);
    wait_count("config", 2);
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleepNoMonitor));
    auto saved = load_applied(dir);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->artifact, "a2");
    EXPECT_EQ(saved->config.revision, 2);
    EXPECT_EQ(lines_with(logs, "applying config"), 1u);
    Clock::advance(61s);
    wait_count("checkin", 3);
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleepNoMonitor));
    const std::string body = listener.exchanges("checkin").back().body;
    EXPECT_NE(body.find(R"("applied_artifact":"a2")"), std::string::npos) << body;
    EXPECT_EQ(count("config"), 2u);
}

// A stored identity for another server: one warning naming both URLs, no
// enrollment, the stored token against the configured server, state.json
// as it was.
TEST_F(LoopFixture, AStoredIdentityForAnotherServerIsUsedWithAWarning) {
    test::LogCapture logs("warn");
    fs::create_directories(dir);
    save_state(dir, State{"https://elsewhere.example/", "instance-9", "runner-secret"});
    const std::string before = slurp(dir / "state.json");
    start();
    wait_count("checkin", 1);
    EXPECT_EQ(count("enroll"), 0u);
    EXPECT_EQ(listener.exchanges("checkin").front().headers.at("authorization"), "Bearer runner-secret");
    EXPECT_EQ(slurp(dir / "state.json"), before);
    EXPECT_EQ(lines_with(logs, "enrolled with a different server URL; using the stored token"), 1u);
    EXPECT_EQ(lines_with(logs, "enrolled=\"https://elsewhere.example/\""), 1u);
    EXPECT_EQ(lines_with(logs, "configured=\"" + listener.url() + "\""), 1u);
}

// An identity handed in through the environment is used only when both
// variables are set and the token has the runner prefix; otherwise the
// runner enrolls and the variables leave no trace.
TEST_F(LoopFixture, TheEnvironmentIdentityNeedsBothVariablesAndThePrefix) {
    struct Case {
        std::optional<std::string> token;
        std::optional<std::string> instance;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"mdr_handed-in", "instance-env", true},
        {"mdr_handed-in", std::nullopt, false},
        {std::nullopt, "instance-env", false},
        {"abc_handed-in", "instance-env", false},
        {"mdr", "instance-env", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token.value_or("(unset)") + " " + c.instance.value_or("(unset)"));
        fs::remove_all(dir);
        test::FakeListener handed(test::FakeListenerOptions{.runner_token = "mdr_handed-in"});
        test::EnvGuard vars{{"MENDREL_AGENT_TOKEN", c.token}, {"MENDREL_INSTANCE_ID", c.instance}};
        RunConfig config = base_config();
        config.server_url = handed.url();
        start(config);
        ASSERT_TRUE(handed.wait_exchanges("checkin", 1));
        task = AbortOnDrop();
        EXPECT_EQ(handed.exchanges("enroll").size(), c.taken ? 0u : 1u);
        auto stored = load_state(dir);
        ASSERT_TRUE(stored);
        if (c.taken) {
            EXPECT_EQ(*stored, (State{handed.url(), "instance-env", "mdr_handed-in"}));
            EXPECT_EQ(handed.exchanges("checkin").front().headers.at("authorization"), "Bearer mdr_handed-in");
        } else {
            EXPECT_EQ(stored->instance_id, "instance-1");  // the enrollment's answer
        }
    }
}

// At info level a running runner tells that it is alive: a line for the
// first check-in answered, then at most one a minute with what the
// check-ins since then reported (a failed one has its own warning).
TEST_F(LoopFixture, AtInfoTheRunnerSumsUpItsCheckInsOnceAMinute) {
    constexpr size_t kAsleepNoMonitor = kAsleep - 1;
    test::LogCapture logs("info");
    const auto every_25s = test::answer(200, R"({"next_checkin_s":25})");
    for (const auto& answer : {every_25s, every_25s, test::answer(503, "busy", {{"Retry-After", "25"}}), every_25s,
                               every_25s})
        listener.script("checkin", answer);
    auto summaries = [&] {
        std::vector<std::string> out;
        for (const auto& l : logs.lines())
            if (auto at = l.find("mendrel_agent::service: checked in "); at != std::string::npos)
                out.push_back(l.substr(at + std::string_view("mendrel_agent::service: checked in ").size()));
        return out;
    };
    start();
    wait_count("checkin", 1);
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleepNoMonitor));
    ASSERT_EQ(summaries().size(), 1u);
    EXPECT_TRUE(summaries()[0].starts_with("checkins=1 failed=0 health=")) << summaries()[0];
    EXPECT_NE(summaries()[0].find(" next_checkin_s=25"), std::string::npos) << summaries()[0];
    // At 25 s and 50 s (that one refused): within the minute, no line; at
    // 75 s the line tells of the two answered and the one refused.
    for (size_t n = 2; n <= 5; ++n) {
        Clock::advance(25s);
        wait_count("checkin", n);
        ASSERT_TRUE(Clock::wait_for_sleepers(kAsleepNoMonitor));
        EXPECT_EQ(summaries().size(), n < 4 ? 1u : 2u) << n;
    }
    EXPECT_TRUE(summaries()[1].starts_with("checkins=2 failed=1 ")) << summaries()[1];
    EXPECT_EQ(lines_with(logs, "WARN mendrel_agent::service: checkin: "), 1u);
}

// Without an identity or an enrollment token the runner says so every
// minute and sends nothing.
TEST_F(LoopFixture, WithoutAnEnrollmentTokenTheErrorRepeatsEveryMinute) {
    test::LogCapture logs("error");
    const std::string line =
        "not enrolled and no enrollment token configured (enrollment_token, --enrollment-token or "
        "MENDREL_ENROLLMENT_TOKEN)";
    RunConfig config = base_config();
    config.enrollment_token.reset();
    start(config);
    for (size_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        EXPECT_EQ(lines_with(logs, line), n);
        Clock::advance(59s);
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        EXPECT_EQ(lines_with(logs, line), n);
        Clock::advance(1s);
    }
    EXPECT_TRUE(listener.server().requests().empty());
    EXPECT_FALSE(fs::exists(dir / "state.json"));
}


namespace {

// A check-in that fails in one way, the wait that must follow it, and
// whether an exchange answered and accepted meanwhile ends that wait.
struct FailedCheckin {
    std::string name;
    test::ListenerAnswer answer;
    std::optional<Clock::duration> server_wait;  // else the back-off of one failure
    bool ended_by_answers;
};

void PrintTo(const FailedCheckin& row, std::ostream* os) { *os << row.name; }

class CheckinBackOff : public LoopFixture, public ::testing::WithParamInterface<FailedCheckin> {};

}  // namespace

// Only an exchange whose answer was read and accepted ends a back-off, and
// only a back-off after the server was away: a check-in answered 200 with a
// body that does not decode, a refused token or a Retry-After waits its
// time in full beside answered case polls and an accepted result upload; a
// 503 without Retry-After checks in again once the upload is answered.
TEST_P(CheckinBackOff, OnlyAnAcceptedAnswerEndsABackOffAfterTheServerWasAway) {
    constexpr size_t kAsleepNoMonitor = kAsleep - 1;
    const FailedCheckin& row = GetParam();
    listener.script("checkin", test::answer(200, R"({"next_checkin_s":60})"));
    listener.script("checkin", row.answer);
    for (int i = 0; i < 3; ++i)
        listener.script("cases/poll", test::answer(200, R"({"cases":[],"cancel":[]})",
                                                   {{"Content-Type", "application/json"}}));
    std::shared_ptr<ServiceRunState> state;
    ServiceHooks hooks;
    hooks.started_for_testing = [&](std::shared_ptr<ServiceRunState> s) { state = std::move(s); };
    task = AbortOnDrop(spawn_task(runtime.executor(), run_service(base_config(), std::move(hooks))));
    wait_count("cases/poll", 1);
    // Three answered with nothing at once: each next poll is held back its
    // second (one more sleep), the fourth held by the listener.
    for (size_t n = 2; n <= 4; ++n) {
        ASSERT_TRUE(Clock::wait_for_sleepers(kAsleepNoMonitor + 1));
        Clock::advance(1s);
        wait_count("cases/poll", n);
    }
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleepNoMonitor));
    ASSERT_TRUE(state);

    Clock::advance(61s);
    wait_count("checkin", 2);
    const Clock::duration wait =
        row.server_wait.value_or(2s + std::chrono::milliseconds(Clock::unix_ms() % 1000));
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleepNoMonitor));
    EXPECT_EQ(count("checkin"), 2u);  // its own answer ended nothing

    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = "t";
    r.started_at = Clock::system_now();
    state->results()->push(test::masked(std::move(r)));
    wait_count("results", 1);
    if (row.ended_by_answers) {
        wait_count("checkin", 3);
        return;
    }
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleepNoMonitor));
    EXPECT_EQ(count("checkin"), 2u);
    Clock::advance(wait - 1ms);
    ASSERT_TRUE(Clock::wait_for_sleepers(kAsleepNoMonitor));
    EXPECT_EQ(count("checkin"), 2u);
    Clock::advance(2ms);
    wait_count("checkin", 3);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CheckinBackOff,
    ::testing::Values(
        FailedCheckin{"Undecodable200", test::answer(200, "<html>sign in to the portal</html>"), std::nullopt, false},
        FailedCheckin{"RefusedToken", test::answer(401, "no"), std::nullopt, false},
        FailedCheckin{"RetryAfter", test::answer(503, "busy", {{"Retry-After", "7"}}), 7s, false},
        FailedCheckin{"Unavailable", test::answer(503, "down"), std::nullopt, true}),
    [](const ::testing::TestParamInfo<FailedCheckin>& info) { return info.param.name; });

}  // namespace
}  // namespace mendrel::agent
