#include "agent/usage/web_sampling.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/log_capture.hpp"
#include "support/processes.hpp"
#include "usage_fixture.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;

struct WebFixture {
    mendrel::test::FrozenClock frozen;
    usage_test::UsageFixture f;
    mendrel::test::LogCapture logs{"mendrel_agent::usage=info"};
    std::filesystem::path desktop = f.dir / "desktop.json";
    std::filesystem::path worker = f.dir / "worker.sh";
    std::shared_ptr<SharedUsageCounters> counters = std::make_shared<SharedUsageCounters>();
    std::shared_ptr<SharedUsageState> state = std::make_shared<SharedUsageState>();

    WebFixture() {
        Clock::use_test_time();
        f.env.set("MENDREL_SIM_DESKTOP", desktop.string());
        // The stand-in worker notes its session and arguments and stays.
        std::ofstream(worker) << "#!/bin/sh\necho \"$MENDREL_SIM_SESSION $*\" >> " << (f.dir / "started").string()
                              << "\nexec sleep 1000\n";
        ::chmod(worker.c_str(), 0755);
    }
    void sessions(const std::string& list) { std::ofstream(desktop) << "{\"sessions\": [" << list << "]}"; }
    TaskHandle start(documents::UsageWeb web, std::filesystem::path program) {
        return spawn_task(f.io().get_executor(),
                          web_sampling_loop(counters, state, f.dir / "state" / "usage.json", std::move(web), program));
    }
    size_t count(std::string_view text) {
        size_t n = 0;
        for (const auto& l : logs.lines()) n += l.find(text) != std::string::npos;
        return n;
    }
    std::string started() {
        std::ifstream in(f.dir / "started");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST(WebSampling, OneWorkerPerActiveUnlockedSessionFollowingTheSessions) {
    WebFixture x;
    x.sessions(R"({"id": 1, "user": "ann", "state": "active", "locked": false},
                  {"id": 2, "user": "bob", "state": "active", "locked": true},
                  {"id": 3, "user": "cy", "state": "disconnected"},
                  {"id": 4, "user": "dee", "state": "connected"})");
    auto task = x.start({{"*.example.com", "news.org"}, "90s"}, x.worker);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(x.count("sampling web usage in this session"), 2u);
    EXPECT_EQ(x.count("session=1"), 1u);
    EXPECT_EQ(x.count("session=4"), 1u);
    // The next pass keeps the running workers.
    Clock::advance(std::chrono::seconds(30));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(x.count("sampling web usage in this session"), 2u);
    // Locking session 1 ends its worker; unlocking it starts a new one.
    x.sessions(R"({"id": 1, "user": "ann", "state": "active", "locked": true},
                  {"id": 4, "user": "dee", "state": "connected"})");
    Clock::advance(std::chrono::seconds(30));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(x.count("sampling web usage in this session"), 2u);
    x.sessions(R"({"id": 1, "user": "ann", "state": "active"}, {"id": 4, "user": "dee", "state": "connected"})");
    Clock::advance(std::chrono::seconds(30));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(x.count("sampling web usage in this session"), 3u);
    task.abort();
}

TEST(WebSampling, AWorkerThatCannotStartIsReportedEachPass) {
    WebFixture x;
    x.sessions(R"({"id": 7, "user": "ann", "state": "active"})");
    auto task = x.start({{"news.org"}, "bad"}, x.f.dir / "missing-program");
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(x.count("no web sampler: No such file or directory (os error 2) session=7"), 1u);
    Clock::advance(std::chrono::seconds(30));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(x.count("no web sampler: "), 2u);
    task.abort();
}

// Settings that name no host start no worker, which would refuse them: one
// warning, and empty entries beside real ones are left out of the list.
TEST(WebSampling, DomainsThatNameNoHostAreLeftOut) {
    WebFixture x;
    x.sessions(R"({"id": 1, "user": "ann", "state": "active"})");
    asio::co_spawn(x.f.io(),
                   web_sampling_loop(x.counters, x.state, x.f.dir / "usage.json", {{"", " ", "*."}, "60s"}, x.worker),
                   asio::use_future)
        .get();
    EXPECT_EQ(x.count("no web usage sampled: the settings name no web domain"), 1u);
    EXPECT_EQ(x.count("sampling web usage in this session"), 0u);
    auto task = x.start({{"", "news.org", " "}, "60s"}, x.worker);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(x.count("sampling web usage in this session"), 1u);
    task.abort();
}

// The agent keeps its end of a worker's standard input for as long as the
// worker runs, so that the worker sees the input end whenever the agent
// does, however it ends.
TEST(WebSampling, TheAgentHoldsEachWorkersInput) {
    WebFixture x;
    x.sessions(R"({"id": 1, "user": "ann", "state": "active"})");
    // The children started while this test runs (a test before it in the
    // same process may have left its own): the worker alone.
    auto children = [] {
        std::set<pid_t> out;
        for (const auto& e : mendrel::test::process_entries())
            if (e.parent == ::getpid()) out.insert(e.pid);
        return out;
    };
    const std::set<pid_t> before = children();
    auto task = x.start({{"news.org"}, "60s"}, x.worker);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    auto link = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::read_symlink(path, ec).string();
    };
    std::vector<std::string> inputs;
    for (const pid_t pid : children())
        if (!before.contains(pid)) inputs.push_back(link("/proc/" + std::to_string(pid) + "/fd/0"));
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_TRUE(inputs[0].starts_with("pipe:")) << inputs[0];
    bool held = false;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) held |= link(e.path().string()) == inputs[0];
    EXPECT_TRUE(held);
    task.abort();
}

}  // namespace
}  // namespace mendrel::agent
