#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/strand.hpp>

#include "platform/process.hpp"
#include "runner/surfaces/desktop/desktop_run.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/runtime.hpp"

using namespace mendrel;
using namespace mendrel::runner;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

using Loop = mendrel::test::Runtime;

class DesktopRunEnd : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ignore_sigpipe();
        Clock::use_test_time();
    }

    // A run whose worker is the stand-in answering `close` as scripted.
    std::unique_ptr<DesktopRun> run_with(const std::string& close_actions) {
        mendrel::test::EnvGuard env{{"MENDREL_STAND_IN", R"({"ops":{"close":[)" + close_actions + "]}}"}};
        auto started = loop.run(desktop::start_worker(std::string(MENDREL_BINARY_DIR) + "/mendrel-stand-in-worker", false,
                                                          std::make_shared<desktop::KeptLineMask>()));
        if (!started.ok()) throw std::runtime_error(desktop::link_failure_text(started.error()));
        auto run = std::make_unique<DesktopRun>();
        run->app = "notepad";
        run->worker = std::move(started).value();
        run->set_interruptions({{desktop::Interrupt::paused, 1}});
        return run;
    }

    test::FrozenClock frozen;
    Loop loop{1};
};

}  // namespace

TEST_F(DesktopRunEnd, KeepsTheReportedInterruptions) {
    auto run = run_with(R"([{"ok":{"interrupted":[{"what":"locked","at_ms":5},{"what":"human-input","at_ms":9}]}}])");
    EXPECT_EQ(loop.run(end_desktop_run(*run)), std::nullopt);
    EXPECT_EQ(run->interruptions(), (std::vector<desktop::Interruption>{{desktop::Interrupt::locked, 5},
                                                                        {desktop::Interrupt::human_input, 9}}));
    auto empty = run_with(R"([{"ok":{}}])");
    EXPECT_EQ(loop.run(end_desktop_run(*empty)), std::nullopt);
    EXPECT_TRUE(empty->interruptions().empty());
}

TEST_F(DesktopRunEnd, AnUnreadableReportFailsTheRun) {
    auto run = run_with(R"([{"ok":{"interrupted":null}}])");
    EXPECT_EQ(loop.run(end_desktop_run(*run)),
              "desktop: the interruption report could not be read: invalid type: null, expected a sequence");
    EXPECT_TRUE(run->interruptions().empty());
}

TEST_F(DesktopRunEnd, AWorkerThatDoesNotAnswerIsEnded) {
    auto run = run_with(R"([{"stall":true}])");
    auto text = test::run_stepping_clock(loop.executor(), end_desktop_run(*run), 10s);
    EXPECT_EQ(text, "desktop: the worker did not answer close for 10s and was ended; a new worker starts for the next run");
    EXPECT_FALSE(desktop::worker_link_open(*run->worker));
}

TEST_F(DesktopRunEnd, OtherFailuresAreDropped) {
    auto failing = run_with(R"([{"error":"no app"}])");
    EXPECT_EQ(loop.run(end_desktop_run(*failing)), std::nullopt);
    auto gone = run_with(R"([{"exit":0}])");
    EXPECT_EQ(loop.run(end_desktop_run(*gone)), std::nullopt);  // the worker has stopped
    EXPECT_EQ(loop.run(end_desktop_run(*gone)), std::nullopt);
}
