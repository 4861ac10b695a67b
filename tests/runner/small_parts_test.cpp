// Download accounting, remote object descriptions and exploration expiry.

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "core/json.hpp"
#include "runner/downloads.hpp"
#include "runner/explore_expiry.hpp"
#include "runner/remote_object.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using Outcome = DownloadEntry::Outcome;

TEST(Downloads, SizesAsText) {
    EXPECT_EQ(byte_size_text(1048576), "1 MiB");
    EXPECT_EQ(byte_size_text(3 * 1048576), "3 MiB");
    EXPECT_EQ(byte_size_text(2048), "2 KiB");
    // The largest unit that divides the size evenly is used: 1025 KiB is no whole number of MiB,
    // and 1536 stays in bytes rather than becoming 1.5 KiB.
    EXPECT_EQ(byte_size_text(1025 * 1024), "1025 KiB");
    EXPECT_EQ(byte_size_text(1023), "1023 bytes");
    EXPECT_EQ(byte_size_text(1536), "1536 bytes");
    EXPECT_EQ(downloads_dir("/tmp/files"), std::filesystem::path("/tmp/files/downloads"));
}

TEST(Downloads, OneDownloadsBound) {
    // The first bound is for one download, the second for all together; the second is 1 GiB here
    // so that it cannot interfere.
    DownloadTable t(2048, 1 << 30);
    t.add("a");
    auto seen = t.changed.version();
    // The bound itself is still allowed: 2048 passes and 2049 fails. A returned text is the reason
    // for a failure, nullopt means that this report broke no bound.
    EXPECT_EQ(t.record_progress("a", 2048, "inProgress"), std::nullopt);
    // The version has to move with each accepted report, since it is how a waiter notices news.
    EXPECT_GT(t.changed.version(), seen);
    EXPECT_EQ(t.entry("a")->outcome, Outcome::InProgress);
    EXPECT_EQ(t.record_progress("a", 2049, "inProgress"), "bounds: download larger than 2 KiB");
    EXPECT_EQ(t.entry("a")->outcome, Outcome::Failed);
    // A failed download keeps its outcome and bytes.
    EXPECT_EQ(t.record_progress("a", 10, "completed"), std::nullopt);
    EXPECT_EQ(t.entry("a")->outcome, Outcome::Failed);
    // The count that broke the bound is kept, and the later report of 10 bytes does not overwrite
    // it.
    EXPECT_EQ(t.entry("a")->received_bytes, 2049u);
    // Unknown downloads are ignored and wake nobody.
    seen = t.changed.version();
    EXPECT_EQ(t.record_progress("zz", 1, "inProgress"), std::nullopt);
    EXPECT_EQ(t.changed.version(), seen);
}

TEST(Downloads, TheRunsTotalAndCancellation) {
    DownloadTable t(1 << 20, 1536);
    t.add("other");
    t.add("this");
    EXPECT_EQ(t.record_progress("other", 1000, "inProgress"), std::nullopt);
    // 1000 + 600 is 1600, over 1536. Only the download whose report crosses the bound fails; the
    // other goes on. Its next report replaces its count rather than adding to it: 937 + 600 is
    // 1537, one byte too many.
    EXPECT_EQ(t.record_progress("this", 600, "inProgress"), "bounds: downloads larger than 1536 bytes in all");
    EXPECT_EQ(t.entry("other")->outcome, Outcome::InProgress);
    EXPECT_EQ(t.entry("this")->failure, "bounds: downloads larger than 1536 bytes in all");
    // A failed download's bytes still count for the others.
    EXPECT_EQ(t.record_progress("other", 937, "inProgress"), "bounds: downloads larger than 1536 bytes in all");

    DownloadTable u(1 << 20, 1 << 20);
    u.add("c");
    auto seen = u.changed.version();
    // A cancellation returns no bounds text, yet the entry fails and keeps its own reason, so
    // callers must look at the entry as well.
    EXPECT_EQ(u.record_progress("c", 0, "canceled"), std::nullopt);
    EXPECT_GT(u.changed.version(), seen);
    EXPECT_EQ(u.entry("c")->outcome, Outcome::Failed);
    EXPECT_EQ(u.entry("c")->failure, "the browser cancelled it");
    u.add("d");
    EXPECT_EQ(u.record_progress("d", 0, "completed"), std::nullopt);
    EXPECT_EQ(u.entry("d")->outcome, Outcome::Completed);
}

TEST(RemoteObject, Description) {
    EXPECT_EQ(remote_object_description(json::parse(R"j({"type":"object","description":"Map(2)"})j")), "Map(2)");
    // An empty description is still a string and is returned as such; nullopt is for a missing
    // key, another type of value or something that is not an object.
    EXPECT_EQ(remote_object_description(json::parse(R"({"description":""})")), "");
    for (const char* none : {R"({"description":1})", R"({"description":null})", R"({"description":{}})",
                             R"({"Description":"x"})", R"({})", R"("text")", R"(["description"])"})
        EXPECT_EQ(remote_object_description(json::parse(none)), std::nullopt) << none;
}

// Both times start at opened. crashed may be null, as in the sweep test, and then counts as not
// crashed.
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
    // Without activity a session lasts 600 s from its last use.
    EXPECT_EQ(s.expires_at(), t + std::chrono::seconds(600));
    s.last_activity = t + std::chrono::seconds(1000);
    EXPECT_EQ(s.expires_at(), t + std::chrono::seconds(1600));
    s.last_activity = t + std::chrono::seconds(1500);
    // Idle time alone would allow 1500 + 600 = 2100 s, but the age limit of 1800 s after opening
    // comes first.
    EXPECT_EQ(s.expires_at(), t + std::chrono::seconds(1800));
}

TEST(ExploreExpiry, GoneTargets) {
    auto crashed = std::make_shared<std::atomic<bool>>(false);
    auto conn = CdpConnection::detached();
    ExploreSession s = page_session(Clock::now(), crashed, conn);
    EXPECT_FALSE(run_target_gone(s));
    crashed->store(true);
    EXPECT_TRUE(run_target_gone(s));
    // The flag is reset so that the closed connection alone has to make the target gone.
    crashed->store(false);
    conn->close_for_test();
    EXPECT_TRUE(run_target_gone(s));
    bool open = true;
    ExploreSession d;
    // The callback captures open by reference, so changing the variable changes the answer at the
    // next call.
    d.target = ExploreDesktopTarget{[&] { return open; }};
    EXPECT_FALSE(run_target_gone(d));
    open = false;
    EXPECT_TRUE(run_target_gone(d));
    open = true;
    // The callback reports open again here, so it is ended alone that makes the session gone.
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
    // Idle for exactly 600 s, this session expires at t itself and must be selected: the limit is
    // inclusive.
    table[id(2)] = std::make_shared<ExploreSessionSlot>(page_session(t - std::chrono::seconds(600), nullptr, live));
    table[id(3)] = std::make_shared<ExploreSessionSlot>(page_session(t - std::chrono::seconds(900), nullptr, live));
    ExploreSession gone;
    gone.opened_at = gone.last_activity = t;
    gone.target = ExploreDesktopTarget{[] { return false; }};
    table[id(4)] = std::make_shared<ExploreSessionSlot>(std::move(gone));
    // Session 3 is 300 s past its limit, but a locked slot is passed over, so a session in use is
    // not ended.
    ASSERT_TRUE(table[id(3)]->try_lock());  // being served
    EXPECT_EQ(sessions_to_end(table, t), (std::vector<ExploreSessionId>{id(2), id(4)}));
    table[id(3)]->unlock();
    // Sessions 2 and 4 are listed again, so the sweep only selects: it neither removes entries nor
    // leaves their slots locked.
    EXPECT_EQ(sessions_to_end(table, t), (std::vector<ExploreSessionId>{id(2), id(3), id(4)}));
    EXPECT_TRUE(sessions_to_end({}, t).empty());
}

}  // namespace
}  // namespace mendrel::runner
