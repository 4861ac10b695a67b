// The case loop against a listener whose poll answers the test lets go of
// one by one, its waits on the test clock: primary and further polls, at
// most 16 polls in flight, and the waits, warnings and uploader wake-up of
// failed polls.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "agent/support/case_result.hpp"
#include "agent/cases/case_loop.hpp"
#include "agent/cases/start_report.hpp"
#include "agent/support/status_edits.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/fake_listener.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;
using json::Json;

// The listener's endpoint of the case polls.
const std::string kPoll = "cases/poll";

// A poll's answer that hands out nothing.
constexpr std::string_view kEmptyPoll = R"({"cases":[],"cancel":[]})";
test::ListenerAnswer empty_poll() {
    return test::answer(200, std::string(kEmptyPoll), {{"Content-Type", "application/json"}});
}

// The loop's waits in the order it goes into them, each taken once; each
// pass also goes on to the worker's own notes.
class Waits : public CaseLoopObserver {
public:
    explicit Waits(std::shared_ptr<CaseLoopObserver> notes) : notes_(std::move(notes)) {}
    void loop_waits(const PollWatch& watch, const CaseLoopWait& w) override {
        notes_->loop_waits(watch, w);
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(w);
        }
        changed_.notify_all();
    }
    std::optional<CaseLoopWait> next() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, 30s, [&] { return taken_ < seen_.size(); })) return std::nullopt;
        return seen_[taken_++];
    }

private:
    const std::shared_ptr<CaseLoopObserver> notes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CaseLoopWait> seen_;
    size_t taken_ = 0;
};

// Takes back, at the end of a test, the time it moved the clock on: later
// tests of the program compare the clock with the real start times of
// processes.
class ClockTakenBack {
public:
    ClockTakenBack() = default;
    ~ClockTakenBack() { Clock::advance(at_ - Clock::offset()); }
    ClockTakenBack(const ClockTakenBack&) = delete;
    ClockTakenBack& operator=(const ClockTakenBack&) = delete;

private:
    Clock::duration at_ = Clock::offset();
};

runner::RunResult spooled(uint32_t attempt = 1) {
    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = "t";
    r.case_id = Uuid::v4();
    r.attempt = attempt;
    return r;
}

class CaseLoop : public ::testing::Test {
protected:
    CaseLoop() {
        Clock::use_test_time();
        make_worker({});
    }
    // The worker, on engines made with `settings`, before the loop starts.
    void make_worker(EnginesSettings settings) {
        engines = edits.engines(std::move(settings));
        edits.browser->edit([](BrowserStatus& s) { s.available = true; });
        CaseSpool spool;  // in memory
        spool.budget = kDiskSpoolBudget;
        worker = std::make_shared<CaseWorker>(build_api_client(server.url(), std::nullopt, std::nullopt, std::nullopt),
                                              "runner-secret", engines, std::move(spool), 2, pool);
    }
    ~CaseLoop() override {
        task = AbortOnDrop();
        pool.join();
    }

    // Only the loop: the uploader would take the wake-ups under test.
    void start() { task = AbortOnDrop(spawn_task(runtime.executor(), case_loop(worker, worker_loop_notes(worker)))); }
    // The loop asleep again after the clock moved on by `d`: it has made
    // at least one pass since.
    void pass(Clock::duration d) {
        Clock::advance(d);
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
    }
    void hold_a_result() {
        worker->with_spool([](CaseSpool& s) { s.spool_result(test::masked(spooled())); });
    }

    // The loop with its waits reported; the clock is moved on only while
    // the loop waits with its wake-up fixed, so no move is ever lost.
    void start_watched() {
        waits = std::make_shared<Waits>(worker_loop_notes(worker));
        task = AbortOnDrop(spawn_task(runtime.executor(), case_loop(worker, waits)));
    }
    // The loop's wait once no poll is in flight (the last one handled).
    CaseLoopWait settled() {
        for (;;) {
            auto w = waits->next();
            if (!w) throw std::runtime_error("the case loop did not wait within 30s");
            if (w->polls == 0) return *w;
        }
    }
    // From the loop's wait `w`, moves the clock to each wake-up of the loop
    // until it sends a poll; answers how long that took on the clock.
    Clock::duration wait_before_next_poll(CaseLoopWait w) {
        const auto from = Clock::now();
        while (w.polls == 0) {
            if (w.until > Clock::now()) Clock::advance(w.until - Clock::now());
            auto next = waits->next();
            if (!next) throw std::runtime_error("the case loop did not wait within 30s");
            w = *next;
        }
        return Clock::now() - from;
    }
    bool upload_woken() { return worker->upload.wait_until(std::chrono::steady_clock::now()); }
    // The body of the poll that came `i`th.
    Json poll_body(size_t i) { return json::parse(server.exchanges(kPoll).at(i).body); }

    ClockTakenBack taken_back;  // last to go, once the loop's threads are gone
    test::EnvGuard no_proxy{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                               {"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                               {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt}};
    test::FrozenClock frozen;
    // Polls past its script are held until the test lets them go.
    test::FakeListener server;
    boost::asio::thread_pool pool{1};
    test::Runtime runtime;
    test::StatusEditors edits;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<CaseWorker> worker;
    std::shared_ptr<Waits> waits;  // the watched loop's
    AbortOnDrop task;
};

test::ListenerAnswer failed(std::optional<uint64_t> retry_after = std::nullopt) {
    if (!retry_after) return test::answer(503, "down");
    return test::answer(503, "down", {{"Retry-After", std::to_string(*retry_after)}});
}

// A browser case as the server hands it out.
Json dispatched_case(const std::string& id, const std::string& name, const std::string& script) {
    return {{"case", id},
            {"attempt", 1},
            {"run", Uuid::v7().text()},
            {"revision", 1},
            {"test",
             {{"name", name},
              {"timeout", "60s"},
              {"browser", {{"startUrl", "http://127.0.0.1:1/"}}},
              {"script", script},
              {"script_hash", "h"}}},
            {"bounds", {{"timeout_ms", 60000}, {"max_actions", 50}, {"max_wait_ms", 30000}, {"max_output", 10000},
                        {"max_evidence", 50000000}}}};
}

size_t warnings(const test::LogCapture& logs) {
    size_t n = 0;
    for (const auto& l : logs.lines()) n += l.find("cases poll: HTTP 503") != std::string::npos;
    return n;
}

// Of failed polls in a row the 1st and every 20th are warned of; the first
// poll that gets through after failures wakes the uploader (one that gets
// through after none does not) and starts the count over.
TEST_F(CaseLoop, FailedPollsWarnAtTheFirstAndEveryTwentiethAndRecoveryWakesTheUploader) {
    test::LogCapture logs("mendrel_agent::cases=warn");
    server.script(kPoll, empty_poll());
    for (int i = 0; i < 40; ++i) server.script(kPoll, failed());
    server.script(kPoll, empty_poll());
    server.script(kPoll, failed());
    start_watched();
    // An answer with nothing holds the same poll back for its second.
    ASSERT_TRUE(Clock::advance_when_sleeping(2, 1s));

    auto w = settled();
    EXPECT_EQ(w.failures, 1u);  // the first poll got through, the second failed
    EXPECT_EQ(server.exchanges(kPoll).size(), 2u);
    EXPECT_FALSE(upload_woken());
    EXPECT_EQ(warnings(logs), 1u);
    size_t warned = 1;
    for (uint32_t n = 2; n <= 40; ++n) {
        wait_before_next_poll(w);
        w = settled();
        EXPECT_EQ(w.failures, n);
        if (n % 20 == 0) ++warned;
        EXPECT_EQ(warnings(logs), warned) << "after " << n << " failures";
    }
    EXPECT_EQ(warned, 3u);
    EXPECT_FALSE(upload_woken());

    wait_before_next_poll(w);  // gets through; the next poll follows a second later and fails
    ASSERT_TRUE(Clock::advance_when_sleeping(2, 1s));
    EXPECT_EQ(settled().failures, 1u);
    EXPECT_EQ(server.exchanges(kPoll).size(), 43u);
    EXPECT_TRUE(upload_woken());
    EXPECT_EQ(warnings(logs), 4u);  // a first failure again
    EXPECT_FALSE(upload_woken());
}

// One failed poll of a row: the Retry-After it carries and the wait that
// must follow it, with or without the back-off's sub-second spread.
struct Failure {
    std::optional<uint64_t> retry_after;
    std::chrono::seconds wait;
    bool spread = false;
};

struct FailedPolls {
    std::string name;
    bool holding;  // a result is spooled, so the runner holds a case
    std::vector<Failure> failures;
};

void PrintTo(const FailedPolls& row, std::ostream* os) { *os << row.name; }

class CaseLoopWaits : public CaseLoop, public ::testing::WithParamInterface<FailedPolls> {};

// Each failed poll in a row waits the back-off, or the server's Retry-After,
// before the next poll: min(cap, 2^n) seconds plus the sub-second spread,
// which comes on top of the cap so that runners at the cap do not all poll
// in the same moment (10 seconds while the runner holds a case, 60 while it
// holds none); a Retry-After is cut to the cap. The wait is measured on the
// clock from the failure to the next poll.
TEST_P(CaseLoopWaits, FailedPollsWaitTheBackOffOrRetryAfterWithinTheCap) {
    const auto& row = GetParam();
    if (row.holding) hold_a_result();
    for (const auto& f : row.failures) server.script(kPoll, failed(f.retry_after));
    // A sub-second part that stays above 0 as the waits add up, so that a
    // spread carried past the cap shows.
    Clock::advance(std::chrono::milliseconds((1999 - Clock::unix_ms() % 1000) % 1000));
    start_watched();
    for (size_t i = 0; i < row.failures.size(); ++i) {
        const auto w = settled();
        ASSERT_EQ(w.failures, i + 1);
        const auto& f = row.failures[i];
        auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(f.wait);
        if (f.spread) expected += std::chrono::milliseconds(Clock::unix_ms() % 1000);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(wait_before_next_poll(w));
        EXPECT_EQ(waited.count(), expected.count()) << "after failure " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    CaseLoop, CaseLoopWaits,
    ::testing::Values(
        FailedPolls{"BackOffCappedAt60sHoldingNothing",
                    false,
                    {{{}, 2s, true},
                     {{}, 4s, true},
                     {{}, 8s, true},
                     {{}, 16s, true},
                     {{}, 32s, true},
                     {{}, 60s, true},
                     {{}, 60s, true}}},
        FailedPolls{"BackOffCappedAt10sHoldingACase",
                    true,
                    {{{}, 2s, true}, {{}, 4s, true}, {{}, 8s, true}, {{}, 10s, true}, {{}, 10s, true}}},
        FailedPolls{"RetryAfterCutTo60sHoldingNothing", false, {{300, 60s}, {61, 60s}, {45, 45s}}},
        FailedPolls{"RetryAfterCutTo10sHoldingACase", true, {{300, 10s}, {11, 10s}}},
        FailedPolls{"RetryAfterWithinTheCapInsteadOfTheBackOff", true, {{7, 7s}, {{}, 4s, true}, {3, 3s}}}),
    [](const auto& info) { return info.param.name; });

// A primary poll carries the held list; while it is in flight and the list
// is unchanged, only capacity that came free goes out, in a poll that holds
// nothing; a changed list sends a primary poll again.
TEST_F(CaseLoop, FurtherPollsOfferFreedCapacityAndAChangedHeldListIsPrimary) {
    edits.browser->edit([](BrowserStatus& s) { s.available = false; });
    // The start's try, made now: not tried again within the test.
    ASSERT_TRUE(engines->browser().retry_due());
    start();
    ASSERT_TRUE(server.wait_exchanges(kPoll, 1, 30s));
    EXPECT_EQ(poll_body(0), json::parse(R"({"capacity":{"browser":0,"desktop":false},"held":[]})"));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(5s);  // nothing to offer and nothing changed: no poll
    EXPECT_EQ(server.exchanges(kPoll).size(), 1u);

    edits.browser->edit([](BrowserStatus& s) { s.available = true; });
    Clock::advance(5s);
    ASSERT_TRUE(server.wait_exchanges(kPoll, 2, 30s));
    EXPECT_EQ(poll_body(1), json::parse(R"({"capacity":{"browser":2,"desktop":false},"held":[]})"));

    auto held = spooled(3);
    worker->with_spool([&](CaseSpool& s) { s.spool_result(test::masked(held)); });
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    Clock::advance(5s);
    ASSERT_TRUE(server.wait_exchanges(kPoll, 3, 30s));
    const Json third = poll_body(2);
    EXPECT_EQ(third["capacity"]["browser"], 0);
    ASSERT_EQ(third["held"].size(), 1u);
    EXPECT_EQ(third["held"][0]["case"], held.case_id->text());
    EXPECT_EQ(third["held"][0]["attempt"], 3);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(5s);
    EXPECT_EQ(server.exchanges(kPoll).size(), 3u);
}

// Each change of the held list starts a primary poll, up to 16 in flight;
// the 17th waits until one of them is answered.
TEST_F(CaseLoop, AtMostSixteenPollsAreInFlight) {
    start();
    for (size_t n = 1; n <= kMostPolls; ++n) {
        ASSERT_TRUE(server.wait_exchanges(kPoll, n, 30s));
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        hold_a_result();
        Clock::advance(5s);
    }
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(5s);
    EXPECT_EQ(server.exchanges(kPoll).size(), kMostPolls);
    server.release_held(kPoll, empty_poll());
    ASSERT_TRUE(server.wait_exchanges(kPoll, kMostPolls + 1, 30s));
    EXPECT_EQ(poll_body(kMostPolls)["held"].size(), kMostPolls);
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(5s);
    EXPECT_EQ(server.exchanges(kPoll).size(), kMostPolls + 1);
}

// The check-in's health tells a loop that stopped polling while it has
// capacity free: once no poll has gone out for more than twice the loop's
// bound (not while a back-off lasts, nor while polls in flight hold every
// free slot), and once the loop itself has not run for that long.
TEST_F(CaseLoop, AStalledLoopWithCapacityFreeIsNamedInTheHealth) {
    EXPECT_EQ(worker->status_message(), std::nullopt);  // not started: nothing to tell
    const auto start = Clock::now();
    PollWatch watch;
    watch.started = true;
    watch.last_pass = watch.last_poll = watch.next_poll = start;
    worker->note_loop(watch);
    Clock::advance(2 * kCaseLoopBound);
    watch.last_pass = Clock::now();
    worker->note_loop(watch);
    EXPECT_EQ(worker->status_message(), std::nullopt);

    Clock::advance(1s);
    watch.last_pass = Clock::now();
    worker->note_loop(watch);
    EXPECT_EQ(worker->status_message(), "no case poll has gone out for 11s with capacity free");

    // A poll in flight that holds every free slot: nothing is left to offer.
    auto reserved = worker->reserve_capacity();
    EXPECT_EQ(reserved.browser, 2u);
    watch.in_flight = 1;
    worker->note_loop(watch);
    EXPECT_EQ(worker->status_message(), std::nullopt);
    worker->release_capacity(reserved);
    watch.in_flight = 0;

    // A back-off the loop chose: no poll is due yet.
    watch.next_poll = Clock::now() + 30s;
    worker->note_loop(watch);
    EXPECT_EQ(worker->status_message(), std::nullopt);

    // A loop that no longer runs, whatever it last recorded.
    watch.next_poll = start;
    watch.last_pass = start;
    worker->note_loop(watch);
    EXPECT_EQ(worker->status_message(), "the case loop has not run for 11s; no cases are polled for");

    // No browser: no capacity to offer, nothing stalls.
    edits.browser->edit([](BrowserStatus& s) { s.available = false; });
    EXPECT_EQ(worker->status_message(), std::nullopt);
}

// The running loop records its passes: with the listener holding its
// first poll (which reserved every slot), the loop keeps passing and the
// health names nothing, however long the poll stays out.
TEST_F(CaseLoop, ALoopWithItsPollHeldOpenIsNotAStall) {
    start();
    ASSERT_TRUE(server.wait_exchanges(kPoll, 1, 30s));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        pass(5s);
    }
    EXPECT_EQ(server.exchanges(kPoll).size(), 1u);
    EXPECT_EQ(worker->status_message(), std::nullopt);
}

// A start report offers no capacity: cases the server lists in its answer
// are neither claimed nor run, and the loop's next poll still offers every
// slot. Claimed, a server answering each report with more cases got twice
// the case concurrency run on one browser.
TEST_F(CaseLoop, CasesGivenWithAStartReportsAnswerAreNotClaimed) {
    test::LogCapture logs("mendrel_agent::cases=info");
    start();
    ASSERT_TRUE(server.wait_held(kPoll, 1, 30s));  // the loop's own poll, held
    EXPECT_EQ(poll_body(0)["capacity"]["browser"], 2);

    std::string cases;
    std::vector<std::string> given;
    for (int i = 0; i < 2; ++i) {
        given.push_back(Uuid::v4().text());
        cases += (cases.empty() ? "" : ",") + dispatched_case(given.back(), "given", "app.step('open');").dump();
    }
    server.script(kPoll, test::answer(200, R"({"cases":[)" + cases + R"(],"cancel":[]})",
                                      {{"Content-Type", "application/json"}}));

    // A case this runner holds reports its start; the answer carries two more.
    DispatchedCase held;
    held.case_id = Uuid::v4();
    held.attempt = 1;
    auto token = std::make_shared<runner::CancelSignal>();
    worker->with_running([&](std::map<Uuid, RunningCase>& running) {
        RunningCase entry;
        entry.cancel = token;
        entry.attempt = 1;
        running.emplace(held.case_id, entry);
    });
    EXPECT_TRUE(runtime.run(report_case_started(worker, held, token)));
    EXPECT_EQ(poll_body(1)["capacity"]["browser"], 0);  // the report offered nothing

    // The loop's own poll answered empty: its next poll follows, after the
    // loop has taken in everything that came before.
    server.release_held(kPoll, empty_poll());
    ASSERT_TRUE(server.wait_held(kPoll, 2, 30s));
    EXPECT_EQ(worker->with_running([](std::map<Uuid, RunningCase>& r) { return r.size(); }), 1u);
    const Json next = poll_body(2);
    EXPECT_EQ(next["capacity"]["browser"], 1);  // the reported case holds one slot
    ASSERT_EQ(next["held"].size(), 1u);
    EXPECT_EQ(next["held"][0]["case"], held.case_id.text());
    for (const auto& l : logs.lines())
        for (const auto& id : given) EXPECT_EQ(l.find(id), std::string::npos) << l;
}

// A queue-style server hands out a case for every slot a poll offers, and
// each run ends at once: poll answers, run ends and wake-ups come together
// all the time. Every case handed out is claimed; none goes with a wake-up
// that came in the same moment.
TEST_F(CaseLoop, EveryCaseHandedOutIsClaimedWhileAnswersAndRunEndsComeTogether) {
    constexpr size_t kCases = 150;
    test::LogCapture logs("mendrel_agent::cases=info");
    std::mutex mutex;
    size_t handed = 0;
    test::HttpServer queue(
        [&](const test::HttpRequest& r) {
            auto body = json::parse(r.body);
            std::string cases;
            bool left = false;
            {
                std::lock_guard lock(mutex);
                for (int64_t room = body["capacity"]["browser"].get<int64_t>(); room > 0 && handed < kCases;
                     --room, ++handed) {
                    // Its script is refused: the run ends at once.
                    const Json dispatched = dispatched_case(Uuid::v4().text(), "queued", "app.assert(1);");
                    if (!cases.empty()) cases += ",";
                    cases += dispatched.dump();
                }
                left = handed < kCases;
            }
            // A poll is told apart by its capacity alone: a primary poll
            // lists the spooled results as started too, so one taken for a
            // start report was answered with nothing whatever it offered,
            // and the runner, with no primary poll held, kept offering all
            // its room to such polls and was handed nothing more. A poll
            // that offers nothing is answered at once while cases are left,
            // as a queue answers a runner that has no room: held, sixteen
            // of them would leave the runner no poll to offer its room with.
            if (cases.empty() && left)
                return test::plain(200, std::string(kEmptyPoll), {{"Content-Type", "application/json"}});
            if (cases.empty()) return test::hang_reply();  // an idle server's poll
            return test::plain(200, R"({"cases":[)" + cases + R"(],"cancel":[]})",
                               {{"Content-Type", "application/json"}});
        },
        {.keep_alive = true});
    CaseSpool spool;  // in memory
    spool.budget = kDiskSpoolBudget;
    auto queued = std::make_shared<CaseWorker>(
        build_api_client(queue.base(), std::nullopt, std::nullopt, std::nullopt), "runner-secret", engines,
        std::move(spool), 8, pool);
    task = AbortOnDrop(spawn_task(runtime.executor(), case_loop(queued, worker_loop_notes(queued))));

    size_t claimed = 0;
    for (size_t seen = 0; claimed < kCases;) {
        auto lines = logs.wait_for(seen + 1);
        if (lines.size() <= seen) break;  // nothing more within the limit
        for (; seen < lines.size(); ++seen) claimed += lines[seen].find("case claimed") != std::string::npos;
    }
    task = AbortOnDrop();
    EXPECT_EQ(claimed, kCases) << ::testing::PrintToString(logs.lines());
}

}  // namespace
}  // namespace mendrel::agent
