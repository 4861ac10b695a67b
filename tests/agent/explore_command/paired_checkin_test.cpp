// The paired runner's check-in on the test clock: at once, then a minute
// after each cycle whatever the answer; only a success lets the cases start;
// the report of a runner with and without its desktop.

#include "agent/explore_command/paired_checkin.hpp"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "agent/service/service_support.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;

// The report test runs a check-in against the fake listener with time moved by hand; the desktop
// test builds a report without sending it. Members are destroyed in reverse order, so the runtime
// goes before the pool and the listener its tasks use.
struct PairedCheckinTest : ::testing::Test {
    service_test::NoProxyEnv no_proxy;
    test::FrozenClock frozen;
    test::FakeListener listener;
    boost::asio::thread_pool pool{1};  // outlives the runtime's tasks
    service_test::Runtime runtime;

    PairedCheckinTest() { Clock::use_test_time(); }

    // Each call makes fresh engines, a fresh case worker and its own Notify, so two results share
    // no start signal. The 3 is given to the engines, the case worker and the session count alike;
    // the report test reads it back as browser.concurrency and explore.sessions.
    PairedCheckin checkin(bool desktop) {
        auto api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt);
        EnginesSettings s;
        s.concurrency = 3;
        s.chromium = "/nonexistent/chromium";  // the case worker starts no browser here
        if (desktop) {
            s.desktop_mode.kind = DesktopMode::Console{true};
            s.desktop_apps = {"*"};
        } else {
            s.desktop_mode.kind = DesktopMode::Unavailable{"not paired with --desktop"};
        }
        auto engines = Engines::create(std::move(s));
        auto cases = std::make_shared<CaseWorker>(api, "runner-secret", engines, CaseSpool{}, 3, pool);
        return PairedCheckin{api, "runner-secret", engines, cases, std::make_shared<Notify>(), 3, desktop};
    }
    size_t count(const std::string& endpoint) { return listener.exchanges(endpoint).size(); }
};

TEST_F(PairedCheckinTest, ReportsAtOnceThenEveryMinuteAndOnlyASuccessStartsTheCases) {
    test::LogCapture logs("warn");
    // One scripted answer covers the first check-in; the second gets the listener's own answer,
    // which has to be a success for the cases to start.
    listener.script("checkin", test::answer(401, "who are you"));
    auto c = checkin(false);
    // The case task waits on the same Notify the check-in holds, so a success in one task releases
    // the other.
    auto start = c.start;
    AbortOnDrop cases(spawn_task(runtime.executor(), paired_cases_task(c.cases, start)));
    AbortOnDrop task(spawn_task(runtime.executor(), paired_checkin(c)));
    ASSERT_TRUE(listener.wait_exchanges("checkin", 1));
    // Once the task sleeps, its failure is already logged and the log can be read without a race.
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("checkin: HTTP 401: who are you"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("mendrel_agent::paired"), std::string::npos) << lines[0];
    // 59 s leaves the task asleep with one check-in sent; the further 1 s completes the 60 s.
    Clock::advance(59s);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(count("checkin"), 1u);
    EXPECT_EQ(count("cases/poll"), 0u);  // no case is polled before a check-in succeeds
    Clock::advance(1s);
    // Waiting for the case poll, which comes after the successful check-in, makes the count of 2
    // below settled.
    ASSERT_TRUE(listener.wait_exchanges("cases/poll", 1));  // the second check-in succeeded
    EXPECT_EQ(count("checkin"), 2u);

    // This is the body of the refused check-in: the report is complete before any success.
    auto report = json::parse(listener.exchanges("checkin").at(0).body);
    EXPECT_EQ(report.at("version"), "1.1.0");
    EXPECT_TRUE(report.at("applied_artifact").is_null());
    EXPECT_EQ(report.at("health"), "healthy");
    EXPECT_TRUE(report.at("message").is_null());
    EXPECT_EQ(report.at("browser").at("concurrency"), 3);
    // A missing desktop leaves its key out, while an absent artifact or message is written as
    // null.
    EXPECT_FALSE(report.contains("desktop"));
    EXPECT_EQ(report.at("results_dropped"), 0);
    EXPECT_EQ(json::write(report.at("explore")), R"({"sessions":3})");
    EXPECT_FALSE(report.contains("usage"));
    EXPECT_FALSE(report.contains("load"));
    EXPECT_EQ(report.at("test_api"), 1);
    EXPECT_EQ(report.at("live"), true);
    EXPECT_EQ(listener.exchanges("checkin").at(0).headers.at("authorization"), "Bearer runner-secret");
}

TEST_F(PairedCheckinTest, ADesktopRunnerReportsItsDesktop) {
    // The report is built directly, with no task started and nothing sent.
    auto report = paired_status_report(checkin(true));
    EXPECT_TRUE(report.desktop.has_value());
    auto text = to_json(report);
    // Matching the text also pins the key order and the flag that the runner without a desktop
    // leaves out.
    EXPECT_NE(text.find(R"("explore":{"sessions":3,"desktop":true})"), std::string::npos) << text;
}

}  // namespace
}  // namespace mendrel::agent
