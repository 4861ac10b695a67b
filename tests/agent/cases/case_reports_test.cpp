// The case worker's two reports to the listener stand-in, their waits on
// the test clock: the start report (its retries, Retry-After, the answers
// that stop the run, a cancel while it waits) and the result uploader
// (each receipt and reason, Retry-After against the back-off).

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/support/room_for_all.hpp"
#include "agent/cases/case_loop.hpp"
#include "agent/cases/start_report.hpp"
#include "agent/cases/uploader.hpp"
#include "agent/support/case_result.hpp"
#include "agent/support/status_edits.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/fake_listener.hpp"
#include "support/log_capture.hpp"
#include "support/runtime.hpp"

namespace mendrel::agent {
namespace {

using test_support::kRoomForAll;

using namespace std::chrono_literals;
using json::Json;

const test::HttpHeaders kJson = {{"Content-Type", "application/json"}};

DispatchedCase dispatched(uint32_t attempt) {
    DispatchedCase d;
    d.case_id = Uuid::v4();
    d.attempt = attempt;
    d.run = Uuid::v7();
    d.test.name = "checkout";
    d.test.browser = Json::object();
    return d;
}

std::string dispatched_json(const DispatchedCase& d) {
    return R"({"case":")" + d.case_id.text() + R"(","attempt":)" + std::to_string(d.attempt) + R"(,"run":")" +
           d.run.text() +
           R"(","revision":1,"test":{"name":"other","timeout":"30s","browser":{"startUrl":"http://127.0.0.1:9/"},)"
           R"("script":"s","script_hash":"h"},"bounds":{"timeout_ms":1000,"max_actions":10,"max_wait_ms":100,)"
           R"("max_output":100,"max_evidence":100}})";
}

runner::RunResult report_with_evidence() {
    runner::RunResult r = test::case_run_result();
    test::add_evidence(r, "shot-0", "image/png", "png");
    return r;
}

size_t lines_with(const test::LogCapture& logs, const std::string& part) {
    size_t n = 0;
    for (const auto& l : logs.lines()) n += l.find(part) != std::string::npos;
    return n;
}

class CaseReports : public ::testing::Test {
protected:
    CaseReports() {
        Clock::use_test_time();
        engines = edits.engines();
        edits.browser->edit([](BrowserStatus& s) { s.available = true; });
        CaseSpool spool;  // in memory
        spool.budget = kDiskSpoolBudget;
        worker = std::make_shared<CaseWorker>(build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt),
                                              listener.options().runner_token, engines, std::move(spool), 2, pool);
    }
    ~CaseReports() override {
        task = AbortOnDrop();
        pool.join();
    }

    std::future<bool> report(const DispatchedCase& d, std::shared_ptr<runner::CancelSignal> token) {
        return runtime.spawn(report_case_started(worker, d, std::move(token)));
    }
    // The case as the case loop claims it: its running entry and token.
    std::shared_ptr<runner::CancelSignal> claim(const DispatchedCase& d) {
        CasePoll poll;
        poll.cases.push_back(d);
        return claim_case(*worker, poll, {}, kRoomForAll).at(0).second;
    }
    bool started(const DispatchedCase& d) {
        return worker->with_running([&](std::map<Uuid, RunningCase>& r) { return r.at(d.case_id).started; });
    }
    size_t posts() { return listener.exchanges("results").size(); }
    size_t reports() { return listener.exchanges("cases/poll").size(); }
    void pass(Clock::duration d) {
        Clock::advance(d);
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
    }
    bool spooled(const Uuid& run_id) {
        return worker->with_spool([&](CaseSpool& s) { return s.entries.contains(run_id); });
    }

    test::EnvGuard no_proxy{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
                               {"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
                               {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt}};
    test::FrozenClock frozen;
    test::FakeListener listener;
    boost::asio::thread_pool pool{1};
    test::Runtime runtime;
    test::StatusEditors edits;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<CaseWorker> worker;
    AbortOnDrop task;
};

// Failed reports wait 2, 4, 8, 16 and at most 30 s (plus under a second),
// a Retry-After as long as it says, and each failure is a warning; the
// answer marks the case started and claims none of the cases it lists.
TEST_F(CaseReports, TheStartReportRetriesWithItsBackOffOrRetryAfter) {
    test::LogCapture logs("mendrel_agent::cases=warn");
    const auto d = dispatched(2);
    auto token = claim(d);
    for (int i = 0; i < 5; ++i) listener.script("cases/poll", test::answer(503, "down"));
    listener.script("cases/poll", test::answer(503, "busy", {{"Retry-After", "120"}}));
    listener.script("cases/poll",
                    test::answer(200, R"({"cases":[)" + dispatched_json(dispatched(1)) + R"(],"cancel":[]})", kJson));
    auto going = report(d, token);
    const std::vector<Clock::duration> waits = {2s, 4s, 8s, 16s, 30s, 120s};
    for (size_t i = 0; i < waits.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(listener.wait_exchanges("cases/poll", i + 1));
        ASSERT_TRUE(Clock::wait_for_sleepers(1));
        EXPECT_EQ(lines_with(logs, "reporting the case as started: HTTP 503"), i + 1);
        pass(waits[i] - 100ms);
        EXPECT_EQ(reports(), i + 1);
        Clock::advance(1100ms);
    }
    EXPECT_TRUE(going.get());
    EXPECT_TRUE(started(d));
    EXPECT_EQ(worker->with_running([](std::map<Uuid, RunningCase>& r) { return r.size(); }), 1u);
    EXPECT_EQ(lines_with(logs, "case=" + d.case_id.text()), 6u);
    const Json body = json::parse(listener.exchanges("cases/poll").front().body);
    EXPECT_EQ(body, json::parse(R"({"capacity":{"browser":0,"desktop":false},"held":[{"case":")" + d.case_id.text() +
                                R"(","attempt":2,"started":true}]})"));
}

// A cancel ends the report at once, while it waits to try again or while
// its request is out, and nothing more is sent.
TEST_F(CaseReports, ACancelEndsTheStartReportAtOnce) {
    for (const bool waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "waiting to retry" : "request out");
        const auto d = dispatched(1);
        auto token = claim(d);
        const size_t before = reports();
        // Unscripted, the listener holds the request.
        if (waiting) listener.script("cases/poll", test::answer(503, "down"));
        auto going = report(d, token);
        ASSERT_TRUE(listener.wait_exchanges("cases/poll", before + 1));
        if (waiting) {
            ASSERT_TRUE(Clock::wait_for_sleepers(1));
        }
        token->cancel();
        EXPECT_FALSE(going.get());
        Clock::advance(60s);
        EXPECT_EQ(reports(), before + 1);
        EXPECT_FALSE(started(d));
    }
}

// The answer stops the run when it cancels the case, or when the case's
// entry moved on to a newer attempt meanwhile.
TEST_F(CaseReports, TheStartReportSaysNoForACancelledOrReplacedCase) {
    const auto d = dispatched(1);
    auto token = claim(d);
    listener.script("cases/poll", test::answer(200, R"({"cases":[],"cancel":[")" + d.case_id.text() + R"("]})", kJson));
    EXPECT_FALSE(report(d, token).get());
    EXPECT_FALSE(started(d));

    auto newer = d;
    newer.attempt = 2;
    claim(newer);  // the old attempt's token is cancelled with it
    listener.script("cases/poll", test::answer(200, R"({"cases":[],"cancel":[]})", kJson));
    EXPECT_FALSE(report(d, std::make_shared<runner::CancelSignal>()).get());
    EXPECT_FALSE(started(newer));
}

// Each receipt settles the posted result its own way.
TEST_F(CaseReports, EachReceiptSettlesTheResultByItsStatusAndReason) {
    struct Case {
        std::string status;
        std::optional<std::string> reason;
        std::string line;  // the log line the receipt gives
        bool kept_without_evidence;
    };
    const std::vector<Case> cases = {
        {"stored", std::nullopt, "case result uploaded", false},
        {"duplicate", std::nullopt, "case result uploaded", false},
        {"dropped", "expired", "case result uploaded", false},
        {"rejected", "evidence_too_large", "case evidence rejected; resending the result without it", true},
        {"rejected", "evidence_invalid", "case evidence rejected; resending the result without it", true},
        {"rejected", "expired", "case result rejected; dropping it", false},
        {"rejected", "not_assigned", "case result rejected; dropping it", false},
        {"rejected", "unknown_request", "case result rejected; dropping it", false},
        {"rejected", "unknown_case", "case result rejected; dropping it", false},
        {"rejected", std::nullopt, "case result rejected; dropping it", false},
    };
    task = AbortOnDrop(spawn_task(runtime.executor(), upload_case_results(worker)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status + " " + c.reason.value_or("(none)"));
        test::LogCapture logs("mendrel_agent::cases=info");
        const auto r = report_with_evidence();
        Json receipt{{"run_id", r.run_id.text()}, {"status", c.status}};
        if (c.reason) receipt["reason"] = *c.reason;
        // A receipt for another result comes first and changes nothing.
        Json other{{"run_id", Uuid::v7().text()}, {"status", "rejected"}};
        listener.script("results", test::answer(200, Json{{"items", {other, receipt}}}.dump(), kJson));
        const size_t before = posts();
        worker->with_spool([&](CaseSpool& s) { s.spool_result(test::masked(r)); });
        worker->upload.notify();
        ASSERT_TRUE(listener.wait_exchanges("results", before + (c.kept_without_evidence ? 2 : 1)));
        ASSERT_TRUE(Clock::wait_for_sleepers(1));  // idle again: the spool is empty
        const auto all = listener.exchanges("results");
        EXPECT_EQ(all.size(), before + (c.kept_without_evidence ? 2 : 1));
        if (c.kept_without_evidence) {
            auto again = test::form_parts(all.back().headers.at("content-type"), all.back().body);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->size(), 1u);  // the result alone, stored by the listener
        }
        EXPECT_FALSE(spooled(r.run_id));
        EXPECT_EQ(lines_with(logs, c.line), 1u) << ::testing::PrintToString(logs.lines());
        if (c.line == "case result uploaded") {
            EXPECT_EQ(lines_with(logs, "status=\"" + c.status + "\""), 1u);
        }
        if (c.line == "case result rejected; dropping it") {
            EXPECT_EQ(lines_with(logs, "reason=\"" + c.reason.value_or("") + "\""), 1u);
        }
    }
}

// A failed post waits its Retry-After however long (up to an hour; 0 asks
// for none, and the back-off stands), else the back-off of the failures in
// a row; a wake-up of the uploader does not end a wait the server asked for.
TEST_F(CaseReports, AFailedUploadWaitsRetryAfterOrTheBackOff) {
    test::LogCapture logs("mendrel_agent::cases=warn");
    listener.script("results", test::answer(503, "busy", {{"Retry-After", "0"}}));
    listener.script("results", test::answer(200, R"({"items":[]})", kJson));
    listener.script("results", test::answer(503, "busy", {{"Retry-After", "Wed, 21 Oct 2037 07:28:00 GMT"}}));
    listener.script("results", test::answer(429, "slow down", {{"Retry-After", "600"}}));
    listener.script("results", test::answer(429, "slow down", {{"Retry-After", "600"}}));
    const auto r = report_with_evidence();
    worker->with_spool([&](CaseSpool& s) { s.spool_result(test::masked(r)); });
    task = AbortOnDrop(spawn_task(runtime.executor(), upload_case_results(worker)));
    // Retry-After 0 asks for no pause at all: the back-off of the 1st
    // failure, 2 s, stands.
    ASSERT_TRUE(listener.wait_exchanges("results", 1));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(1900ms);
    EXPECT_EQ(posts(), 1u);
    Clock::advance(1100ms);
    ASSERT_TRUE(listener.wait_exchanges("results", 2));
    // An answer without the result's receipt is the 2nd failure: 4 s.
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(lines_with(logs, "posting case results: the answer does not name the result"), 1u);
    pass(3900ms);
    EXPECT_EQ(posts(), 2u);
    Clock::advance(1100ms);
    // A Retry-After that is a date: the back-off of the 3rd failure, 8 s.
    ASSERT_TRUE(listener.wait_exchanges("results", 3));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(7900ms);
    EXPECT_EQ(posts(), 3u);
    Clock::advance(1100ms);
    // 600 s, beyond the back-off's cap of 60 s.
    ASSERT_TRUE(listener.wait_exchanges("results", 4));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    pass(599s);
    EXPECT_EQ(posts(), 4u);
    Clock::advance(2s);
    // A wake-up does not cut short a wait the server asked for.
    ASSERT_TRUE(listener.wait_exchanges("results", 5));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    worker->upload.notify();
    pass(599s);
    EXPECT_EQ(posts(), 5u);
    Clock::advance(2s);
    ASSERT_TRUE(listener.wait_exchanges("results", 6));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_FALSE(spooled(r.run_id));
    EXPECT_EQ(listener.stored(), std::vector<std::string>{r.run_id.text()});
    EXPECT_EQ(lines_with(logs, "posting case results: "), 5u);
    EXPECT_EQ(lines_with(logs, "spooled=1"), 5u);
}

// The back-off after an answer that failed in itself (a refusal) ends
// early for a newly spooled result, not for a wake-up that only says the
// server answers again.
TEST_F(CaseReports, ABackOffAfterARefusalEndsForANewResultOnly) {
    listener.script("results", test::answer(400, "bad request"));
    listener.script("results", test::answer(400, "bad request"));
    const auto first = test::case_run_result();
    worker->with_spool([&](CaseSpool& s) { s.spool_result(test::masked(first)); });
    task = AbortOnDrop(spawn_task(runtime.executor(), upload_case_results(worker)));
    ASSERT_TRUE(listener.wait_exchanges("results", 1));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    // The back-off of the first failure is 2 s and a little.
    worker->upload.notify();
    pass(1900ms);
    EXPECT_EQ(posts(), 1u);
    const auto second = test::case_run_result();
    worker->with_spool([&](CaseSpool& s) { s.spool_result(test::masked(second)); });
    worker->upload.notify();
    ASSERT_TRUE(listener.wait_exchanges("results", 2));
}

}  // namespace
}  // namespace mendrel::agent
