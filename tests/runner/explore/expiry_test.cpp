// When exploration sessions end on their own.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/explore/expiry.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Checks the two rules that end an exploration session unasked: a deadline drawn from idle time
// and age, and a target that is gone. page_session builds a browser session whose opening and last
// activity are the same instant, and whose crash flag and connection stay shared with the caller,
// so a test can break either one afterwards. The last test puts sessions in a table and checks
// that the sweep applies both rules yet passes over a slot that is locked.
ExploreSession page_session(Clock::time_point opened, std::shared_ptr<std::atomic<bool>> crashed,
                            std::shared_ptr<CdpConnection> conn) {
    ExploreSession s;
    s.opened_at = s.last_activity = opened;
    s.target = ExplorePageTarget{std::move(crashed), std::move(conn)};
    return s;
}

TEST(ExploreExpiry, IdleAndAgeLimits) {
    Clock::time_point t{std::chrono::seconds(1000)};
    ExploreSession s = page_session(t, std::make_shared<std::atomic<bool>>(false), CdpConnection::detached());
    EXPECT_EQ(s.expires_at(), t + std::chrono::seconds(600));
    // The earlier of 600 s after the last activity and 1800 s after the opening wins: activity at
    // 1000 s gives 1600 s, while activity at 1500 s would give 2100 s and is cut to 1800 s.
    s.last_activity = t + std::chrono::seconds(1000);
    EXPECT_EQ(s.expires_at(), t + std::chrono::seconds(1600));
    s.last_activity = t + std::chrono::seconds(1500);
    EXPECT_EQ(s.expires_at(), t + std::chrono::seconds(1800));
}

TEST(ExploreExpiry, GoneTargets) {
    auto crashed = std::make_shared<std::atomic<bool>>(false);
    auto conn = CdpConnection::detached();
    ExploreSession s = page_session(Clock::now(), crashed, conn);
    EXPECT_FALSE(run_target_gone(s));
    crashed->store(true);
    EXPECT_TRUE(run_target_gone(s));
    // Cleared again so that the closed connection alone has to make the target gone.
    crashed->store(false);
    conn->close_for_test();
    EXPECT_TRUE(run_target_gone(s));
    bool open = true;
    ExploreSession d;
    d.target = ExploreDesktopTarget{[&] { return open; }};
    EXPECT_FALSE(run_target_gone(d));
    open = false;
    EXPECT_TRUE(run_target_gone(d));
    open = true;
    d.ended = true;
    EXPECT_TRUE(run_target_gone(d));
}

TEST(ExploreExpiry, SweepSelectsExpiredAndGoneButPassesBusySessions) {
    Clock::time_point t{std::chrono::seconds(5000)};
    auto live = CdpConnection::detached();
    ExploreSessionTable table;
    auto id = [](uint8_t n) {
        ExploreSessionId i{};
        i[0] = n;
        return i;
    };
    table[id(1)] = std::make_shared<ExploreSessionSlot>(page_session(t, nullptr, live));  // live, fresh
    // Idle for exactly 600 s at t: reaching the deadline already counts as expired.
    table[id(2)] = std::make_shared<ExploreSessionSlot>(page_session(t - std::chrono::seconds(600), nullptr, live));
    table[id(3)] = std::make_shared<ExploreSessionSlot>(page_session(t - std::chrono::seconds(900), nullptr, live));
    ExploreSession gone;
    gone.opened_at = gone.last_activity = t;
    gone.target = ExploreDesktopTarget{[] { return false; }};
    table[id(4)] = std::make_shared<ExploreSessionSlot>(std::move(gone));
    ASSERT_TRUE(table[id(3)]->try_lock());  // being served
    EXPECT_EQ(sessions_to_end(table, t), (std::vector<ExploreSessionId>{id(2), id(4)}));
    table[id(3)]->unlock();
    EXPECT_EQ(sessions_to_end(table, t), (std::vector<ExploreSessionId>{id(2), id(3), id(4)}));
    EXPECT_TRUE(sessions_to_end({}, t).empty());
}

}  // namespace
}  // namespace mendrel::runner
