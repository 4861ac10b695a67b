// The sweep on the test clock: sessions idle 600 s, open 1800 s or gone are
// ended, each with its line; a fresh session and one busy with a request
// stay; a browser that does not answer holds each close command 10 s at
// most.

#include <gtest/gtest.h>

#include "agent/explore/explore_handler.hpp"
#include "runner/api/explore.hpp"
#include "runner/api/delivered_test_builder.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "support/clock_steps.hpp"
#include "support/log_capture.hpp"
#include "support/runtime.hpp"
#include "agent/support/unheld_session.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;

// A browser that takes every command and never answers.
struct Unanswering final : runner::CdpCommandSink {
    bool write(std::string) override { return true; }
};

// A browser session over a connection that never answers.
std::shared_ptr<runner::ExploreSessionSlot> bare_session(Clock::time_point opened, Clock::time_point used) {
    runner::ExploreSession s;
    s.surface.context = std::make_unique<runner::BrowserContext>();
    s.surface.context->connection = runner::CdpConnection::over(std::make_shared<Unanswering>()).connection;
    s.surface.context->pages = std::make_shared<runner::PageList>(4);
    s.opened_at = opened;
    s.last_used = used;
    s.control = runner::RunControl::make(30s);
    s.prepared = runner::build_prepared_test({}).value();
    return std::make_shared<runner::ExploreSessionSlot>(std::move(s));
}

TEST(ExploreSweep, EndsIdleOldAndGoneSessionsButNotBusyOnes) {
    test::FrozenClock frozen;
    test::Runtime rt;
    auto engines = Engines::create(EnginesSettings{});
    auto service = ExploreService::create(build_api_client("http://127.0.0.1:9", std::nullopt, std::nullopt, std::nullopt),
                                          "token", engines, 8, false, std::nullopt, nullptr);
    const auto t0 = Clock::now();
    const Uuid fresh = Uuid::v4(), idle = Uuid::v4(), old = Uuid::v4(), busy = Uuid::v4(), closed = Uuid::v4(),
               almost = Uuid::v4();
    std::map<Uuid, std::shared_ptr<runner::ExploreSessionSlot>> slots = {
        {fresh, bare_session(t0, t0)},
        {idle, bare_session(t0 - 900s, t0 - 600s)},
        {almost, bare_session(t0 - 900s, t0 - 599s)},
        {old, bare_session(t0 - 1800s, t0 - 1s)},
        {busy, bare_session(t0 - 3600s, t0 - 3600s)},
        {closed, bare_session(t0, t0)},
    };
    mendrel::test::unheld(*slots[closed]).closed = true;  // already closed: nothing is sent for it
    for (const auto& [id, slot] : slots) {
        ExploreSessionEntry entry;
        entry.session = slot;
        service->put_session(id, std::move(entry));
    }
    auto held = rt.run(slots[busy]->lock());

    test::LogCapture logs;
    test::run_stepping_clock(rt.executor(), end_explore_session(service), 10s);
    // Two sessions had a context to dispose of, each command given up after 10 s.
    EXPECT_EQ(Clock::now() - t0, 20s);

    std::vector<Uuid> left = service->with_state();
    std::sort(left.begin(), left.end(), [](const Uuid& a, const Uuid& b) { return a.bytes < b.bytes; });
    std::vector<Uuid> expected = {fresh, busy, almost};
    std::sort(expected.begin(), expected.end(), [](const Uuid& a, const Uuid& b) { return a.bytes < b.bytes; });
    EXPECT_EQ(left, expected);
    for (const Uuid& id : {idle, old, closed}) EXPECT_TRUE(mendrel::test::unheld(*slots[id]).closed);
    for (const Uuid& id : {fresh, almost}) EXPECT_FALSE(mendrel::test::unheld(*slots[id]).closed);
    EXPECT_FALSE(held->closed);  // the busy one, seen through the test's own hold
    size_t ended = 0;
    for (const auto& line : logs.lines())
        if (line.find("exploration session ended (idle, expired or crashed)") != std::string::npos) ++ended;
    EXPECT_EQ(ended, 3u);

    // Once its request is done, the busy session goes at the next sweep;
    // so does the one whose 600 s have passed by now.
    held.release();
    test::run_stepping_clock(rt.executor(), end_explore_session(service), 10s);
    EXPECT_EQ(service->with_state(), std::vector<Uuid>{fresh});
    EXPECT_TRUE(mendrel::test::unheld(*slots[busy]).closed);
    EXPECT_TRUE(mendrel::test::unheld(*slots[almost]).closed);
}

}  // namespace
}  // namespace mendrel::agent
