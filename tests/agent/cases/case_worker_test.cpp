// The case worker's bookkeeping: the capacity each poll offers and
// reserves, the held list, notes, the status text and claims.

#include "agent/support/case_result.hpp"
#include "agent/support/room_for_all.hpp"
#include "agent/cases/case_worker.hpp"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/cases/case_loop.hpp"
#include "agent/support/status_edits.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

using test_support::kRoomForAll;

// A desktop engine that only reports the session usable or not.
class SessionDouble : public DesktopSessions {
public:
    explicit SessionDouble(std::shared_ptr<test::PendingEdits<DesktopStatus>> d) : desktop(std::move(d)) {}
    void check_desktop_session() override {
        desktop->edit([usable = usable](DesktopStatus& status) { status.available = usable; });
    }
    boost::asio::awaitable<std::shared_ptr<desktop::WorkerClient>> ensure_desktop_worker() override { co_return nullptr; }
    boost::asio::awaitable<std::variant<std::string, AppRefused>> check_run_app_shared(
        std::shared_ptr<desktop::WorkerClient>, std::string app) override {
        co_return app;
    }
    boost::asio::awaitable<std::vector<std::string>> clean_before_run(std::shared_ptr<desktop::WorkerClient>) override {
        co_return std::vector<std::string>{};
    }
    boost::asio::awaitable<std::vector<std::string>> clean_after_run(std::shared_ptr<desktop::WorkerClient>) override {
        co_return std::vector<std::string>{};
    }
    boost::asio::awaitable<runner::MaskedResult> run_desktop_test(std::shared_ptr<desktop::WorkerClient>,
                                                                  std::shared_ptr<const runner::PreparedTest>,
                                                                  std::shared_ptr<const runner::RunOptions>) override {
        co_return runner::MaskedResult{};
    }
    std::shared_ptr<test::PendingEdits<DesktopStatus>> desktop;
    bool usable = true;
};

runner::RunResult spooled_result(Uuid case_id, uint32_t attempt) {
    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = "t";
    r.case_id = case_id;
    r.attempt = attempt;
    return r;
}

DispatchedCase dispatched(Uuid id, uint32_t attempt, bool desktop = false) {
    DispatchedCase d;
    d.case_id = id;
    d.attempt = attempt;
    d.run = Uuid::v7();
    d.test.name = "checkout";
    if (desktop) d.test.desktop = json::Json::object();
    else d.test.browser = json::Json::object();
    return d;
}

class Worker : public ::testing::Test {
protected:
    Worker() : pool(1) {
        engines = edits.engines();
        edits.browser->edit([](BrowserStatus& s) { s.available = true; });
        sessions = std::make_shared<SessionDouble>(edits.desktop);
        engines->set_sessions(sessions);
        CaseSpool spool;  // in memory
        spool.budget = kDiskSpoolBudget;
        worker = std::make_shared<CaseWorker>(ApiClient{}, "token", engines, std::move(spool), 2, pool);
    }
    ~Worker() override { pool.join(); }

    void hold(Uuid id, uint32_t attempt, bool desktop = false) {
        auto poll = CasePoll{};
        poll.cases.push_back(dispatched(id, attempt, desktop));
        claim_case(*worker, poll, {}, kRoomForAll);
    }

    boost::asio::thread_pool pool;
    test::StatusEditors edits;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<SessionDouble> sessions;
    std::shared_ptr<CaseWorker> worker;
};

// A capacity the spool's budget cannot hold is held to what it holds, said
// once, and is what the check-in reports; one it holds is left as asked.
TEST(CaseCapacity, IsHeldToWhatTheSpoolHoldsAndSaysSo) {
    struct Case {
        uint64_t budget;
        uint32_t asked;
        uint32_t in_force;
        bool logged;
    };
    const Case cases[] = {
        {kDiskSpoolBudget, 20, 15, true}, {kDiskSpoolBudget, 15, 15, false}, {kDiskSpoolBudget, 2, 2, false},
        {kDiskSpoolBudget, 0, 1, false},  {kMemorySpoolBudget, 5, 3, true},
    };
    boost::asio::thread_pool pool(1);
    for (const auto& c : cases) {
        test::LogCapture logs("mendrel_agent::cases=info");
        test::StatusEditors edits;
        CaseSpool spool;
        spool.budget = c.budget;
        auto worker = std::make_shared<CaseWorker>(ApiClient{}, "token", edits.engines(), std::move(spool), c.asked, pool);
        EXPECT_EQ(worker->count_running().second, c.in_force) << c.asked;
        EXPECT_EQ(worker->case_concurrency, c.in_force) << c.asked;
        const auto lines = logs.lines();
        if (c.logged) {
            ASSERT_EQ(lines.size(), 1u) << c.asked;
            EXPECT_NE(lines[0].find(fmt::format("case_concurrency {} is more than the result spool holds", c.asked)),
                      std::string::npos)
                << lines[0];
            EXPECT_NE(lines[0].find(fmt::format(": {} browser cases run at once", c.in_force)), std::string::npos)
                << lines[0];
        } else {
            EXPECT_TRUE(lines.empty()) << c.asked << " " << lines[0];
        }
    }
    pool.join();
}

TEST_F(Worker, PollsReserveWhatTheyOfferUntilTheirAnswerIsHandled) {
    auto first = worker->reserve_capacity();
    EXPECT_EQ(first.browser, 2u);
    EXPECT_TRUE(first.desktop);
    auto second = worker->reserve_capacity();
    EXPECT_EQ(second.browser, 0u);
    EXPECT_FALSE(second.desktop);
    worker->release_capacity(first);
    auto again = worker->reserve_capacity();
    EXPECT_EQ(again.browser, 2u);
    EXPECT_TRUE(again.desktop);
    worker->release_capacity(again);

    // A browser engine that has not started offers no browser slot, but the
    // desktop still; a running desktop case takes the desktop offer away.
    edits.browser->edit([](BrowserStatus& s) { s.available = false; });
    auto no_browser = worker->reserve_capacity();
    EXPECT_EQ(no_browser.browser, 0u);
    EXPECT_TRUE(no_browser.desktop);
    worker->release_capacity(no_browser);
    edits.browser->edit([](BrowserStatus& s) { s.available = true; });
    hold(Uuid::v4(), 1, true);
    auto with_desktop = worker->reserve_capacity();
    EXPECT_EQ(with_desktop.browser, 2u);
    EXPECT_FALSE(with_desktop.desktop);
    worker->release_capacity(with_desktop);

    sessions->usable = false;
    worker->with_running([](auto& running) { running.clear(); });
    EXPECT_FALSE(worker->reserve_capacity().desktop);
}

// A case whose run has ended holds no engine: its slot is offered again
// while the case stays held (and counted against the spool) until its
// result is written; only the run of its own claim frees it.
TEST_F(Worker, ACaseWhoseRunEndedFreesItsSlotButStaysHeld) {
    const Uuid a = Uuid::v4();
    const Uuid b = Uuid::v4();
    hold(a, 1);
    hold(b, 1, true);
    auto token = [&](const Uuid& id) {
        return worker->with_running([&](auto& running) { return running.at(id).cancel; });
    };
    auto busy = worker->reserve_capacity();
    EXPECT_EQ(busy.browser, 1u);
    EXPECT_FALSE(busy.desktop);
    worker->release_capacity(busy);

    // Another claim's run, or another attempt, frees nothing.
    worker->run_ended(a, 1, std::make_shared<runner::CancelSignal>());
    worker->run_ended(a, 2, token(a));
    EXPECT_EQ(worker->count_running().first, 1u);

    worker->run_ended(a, 1, token(a));
    worker->run_ended(b, 1, token(b));
    EXPECT_EQ(worker->count_running().first, 0u);
    auto freed = worker->reserve_capacity();
    EXPECT_EQ(freed.browser, 2u);
    EXPECT_TRUE(freed.desktop);
    worker->release_capacity(freed);
    const auto held = worker->held();
    ASSERT_EQ(held.size(), 2u);

    // Still in flight towards the spool: a spool with room for two more
    // cases has room for none beside them.
    worker->with_spool([](CaseSpool& s) { s.bytes = s.budget - 2 * kCaseSpoolNeed; });
    EXPECT_EQ(worker->reserve_capacity().browser, 0u);
}

TEST_F(Worker, AFullSpoolOffersNothingAndSaysSo) {
    worker->with_spool([](CaseSpool& s) { s.bytes = s.budget - kCaseSpoolNeed + 1; s.entries[Uuid::v7()] = {}; });
    auto capacity = worker->reserve_capacity();
    EXPECT_EQ(capacity.browser, 0u);
    EXPECT_FALSE(capacity.desktop);
    EXPECT_EQ(worker->status_message(),
              "1 case results wait for upload and fill the spool; no cases are claimed until they are uploaded");

    worker->with_spool([](CaseSpool& s) {
        s.bytes = 0;
        s.entries.clear();
        for (int i = 0; i < 199; ++i) s.entries[Uuid::v7()] = {};
    });
    hold(Uuid::v4(), 1);
    auto by_count = worker->reserve_capacity();
    EXPECT_EQ(by_count.browser, 0u);
    EXPECT_FALSE(by_count.desktop);
}

TEST_F(Worker, TheSetAsideTextStaysUntilACheckInReportedIt) {
    worker->with_spool([](CaseSpool& s) {
        s.unreadable = 3;
        s.quarantine = "/state/cases-quarantine";
    });
    EXPECT_EQ(worker->status_message(), "3 spooled case results were unreadable and set aside in /state/cases-quarantine");
    const auto reported = worker->set_aside_count();
    worker->acknowledge_set_aside(reported);
    EXPECT_EQ(worker->status_message(), std::nullopt);
    worker->acknowledge_set_aside(5);
    EXPECT_EQ(worker->set_aside_count(), 0u);
    worker->with_spool([](CaseSpool& s) {
        s.unreadable = 1;
        s.quarantine.reset();
        s.bytes = s.budget;
    });
    EXPECT_EQ(worker->status_message(),
              "0 case results wait for upload and fill the spool; no cases are claimed until they are uploaded; "
              "1 spooled case results were unreadable and set aside");
}

TEST_F(Worker, TheHeldListMergesRunningCasesWithSpooledResults) {
    const Uuid a = Uuid::v4();
    const Uuid b = Uuid::v4();
    hold(a, 2);
    worker->set_note(dispatched(a, 2), std::string("waiting for the desktop: case other"));
    hold(b, 1);
    worker->with_spool([&](CaseSpool& s) {
        s.spool_result(test::masked(spooled_result(a, 1)));
        s.spool_result(test::masked(spooled_result(b, 1)));
    });
    auto held = worker->held();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_LT(held[0].case_id, held[1].case_id);
    for (const auto& h : held) {
        if (h.case_id == a) {
            EXPECT_EQ(h.attempt, 2u);
            EXPECT_FALSE(h.started);
            EXPECT_EQ(h.note, "waiting for the desktop: case other");
        } else {
            // Not reported as started, but its result of the same attempt is
            // spooled.
            EXPECT_EQ(h.attempt, 1u);
            EXPECT_TRUE(h.started);
            EXPECT_FALSE(h.note);
        }
    }
}

// A case that never stops being held, moving between running and the spool
// (its result spooled while it still runs, then claimed again while its
// result waits, that result then answered for), is listed exactly once by
// every held list taken meanwhile.
TEST_F(Worker, ACaseMovingBetweenRunningAndTheSpoolIsListedExactlyOnce) {
    const Uuid id = Uuid::v4();
    worker->with_running([&](auto& running) { running[id] = RunningCase{std::nullopt, nullptr, 1}; });
    std::atomic<bool> done{false};
    std::thread mover([&] {
        for (uint32_t attempt = 1; attempt <= 4000; ++attempt) {
            const Uuid run_id = Uuid::v7();
            worker->with_spool([&](CaseSpool& s) { s.entries[run_id] = SpoolSlot{id, 0, std::nullopt, attempt}; });
            worker->with_running([&](auto& running) { running.erase(id); });
            worker->with_running([&](auto& running) { running[id] = RunningCase{std::nullopt, nullptr, attempt + 1}; });
            worker->with_spool([&](CaseSpool& s) { s.entries.erase(run_id); });
        }
        done = true;
    });
    uint64_t lists = 0;
    uint64_t wrong = 0;
    while (!done.load() || lists == 0) {
        const auto held = worker->held();
        if (held.size() != 1 || held.front().case_id != id) ++wrong;
        ++lists;
    }
    mover.join();
    EXPECT_EQ(wrong, 0u) << "of " << lists << " held lists";
}

TEST_F(Worker, NotesAreCutLoggedOnceAndOnlyForTheirAttempt) {
    test::LogCapture logs("mendrel_agent::cases=info");
    const Uuid id = Uuid::v4();
    hold(id, 1);
    const auto claimed_lines = logs.lines().size();
    std::string note;
    for (int i = 0; i < 300; ++i) note += "é";
    worker->set_note(dispatched(id, 1), note);
    worker->set_note(dispatched(id, 1), note);
    worker->set_note(dispatched(id, 2), std::string("other attempt"));
    worker->set_note(dispatched(Uuid::v4(), 1), std::string("not running"));
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), claimed_lines + 1);
    auto held = worker->held();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].note, note.substr(0, 512));
    EXPECT_EQ(cut_note(note).size(), 512u);
}

TEST_F(Worker, ClaimsReplaceEarlierClaimsAndCancelsActOnlyOnWhatThePollHeld) {
    const Uuid id = Uuid::v4();
    CasePoll twice;
    twice.cases = {dispatched(id, 1), dispatched(id, 2)};
    auto claimed = claim_case(*worker, twice, {}, kRoomForAll);
    ASSERT_EQ(claimed.size(), 2u);
    EXPECT_TRUE(claimed[0].second->is_cancelled());
    EXPECT_FALSE(claimed[1].second->is_cancelled());

    CasePoll cancel;
    cancel.cancel = {id};
    // Not in the poll's held list, or held with another attempt: nothing.
    claim_case(*worker, cancel, {}, kRoomForAll);
    claim_case(*worker, cancel, {HeldCase{id, 1, false, std::nullopt}}, kRoomForAll);
    EXPECT_FALSE(claimed[1].second->is_cancelled());
    claim_case(*worker, cancel, {HeldCase{id, 2, false, std::nullopt}}, kRoomForAll);
    EXPECT_TRUE(claimed[1].second->is_cancelled());
    EXPECT_EQ(worker->held().size(), 1u);
}

// An answer that lists more than the poll offered: the new browser cases
// past its capacity are left unclaimed, not run past the runner's own
// concurrency, and of desktop cases, which wait their turn on the desktop,
// one an answer; a case the runner holds already is replaced in its place,
// room or none.
TEST_F(Worker, CasesPastThePollsCapacityAreNotClaimed) {
    test::LogCapture logs("mendrel_agent::cases=warn");
    struct Case {
        CaseCapacity offered;
        size_t browser_cases, desktop_cases;
        size_t want_browser, want_desktop;
    };
    const Case cases[] = {
        {{4, false}, 6, 0, 4, 0}, {{2, true}, 3, 2, 2, 1}, {{0, false}, 2, 1, 0, 1}, {{16, true}, 6, 0, 6, 0}};
    for (const auto& c : cases) {
        CaseSpool spool;
        spool.budget = kDiskSpoolBudget;
        auto fresh = std::make_shared<CaseWorker>(ApiClient{}, "token", engines, std::move(spool), 16, pool);
        CasePoll answer;
        for (size_t i = 0; i < c.browser_cases; ++i) answer.cases.push_back(dispatched(Uuid::v4(), 1));
        for (size_t i = 0; i < c.desktop_cases; ++i) answer.cases.push_back(dispatched(Uuid::v4(), 1, true));
        auto claimed = claim_case(*fresh, answer, {}, c.offered);
        size_t browser = 0, desktop = 0;
        for (const auto& [d, token] : claimed) (d.test.desktop ? desktop : browser) += 1;
        EXPECT_EQ(browser, c.want_browser) << c.offered.browser;
        EXPECT_EQ(desktop, c.want_desktop) << c.offered.browser;
        EXPECT_EQ(fresh->held().size(), browser + desktop);
        // The cases claimed are the first of the answer, in its order.
        for (size_t i = 0; i < claimed.size() && i < c.want_browser; ++i)
            EXPECT_EQ(claimed[i].first.case_id, answer.cases[i].case_id);
    }
    size_t warned = 0;
    for (const auto& l : logs.lines()) warned += l.find("cases past the poll's capacity left unclaimed") != std::string::npos;
    EXPECT_EQ(warned, 3u);  // once per answer that went past its room

    // A new claim of a held case replaces it with no room to spare.
    const Uuid id = Uuid::v4();
    hold(id, 1);
    CasePoll again;
    again.cases = {dispatched(id, 2)};
    auto replaced = claim_case(*worker, again, {}, CaseCapacity{0, false});
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].first.attempt, 2u);
}

}  // namespace
}  // namespace mendrel::agent
