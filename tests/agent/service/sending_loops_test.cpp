// Every loop of the agent that sends to the server, against a listener that
// logs every request and answers each the same way for a minute of the test
// clock: whatever the answer (each status with and without Retry-After, each
// receipt, an answer that does not decode, a closed connection), the loop
// sends no more often than its back-off allows. The rates found are printed
// as "rate: <loop> <answer>: <n> requests a minute".
//
// The loops, from the calls to the server in the agent: enrollment and
// check-in (the service loop), the result upload, the manual runs' post
// (once each, then the result upload), the case poll and the case start
// report, the case-result upload, the exploration poll and its answers.
// The configuration pull and the usage figures go with the check-in: no
// loop of their own. The live frames keep their own pace (every frame is
// new, so no body repeats); their answers are the relay's tests.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <regex>

#include "agent/api/calls.hpp"
#include "agent/api/sender.hpp"
#include "agent/cases/case_loop.hpp"
#include "agent/cases/start_report.hpp"
#include "agent/cases/uploader.hpp"
#include "agent/explore/answer_post.hpp"
#include "agent/explore/poll_task.hpp"
#include "agent/explore/service.hpp"
#include "agent/live/live_relay.hpp"
#include "agent/service/result_queue.hpp"
#include "agent/service/service_loop.hpp"
#include "agent/service/service_support.hpp"
#include "agent/support/status_edits.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;

// How the listener answers every request of a row.
using Answer = std::function<test::HttpReply(const test::HttpRequest&)>;

test::HttpReply json_reply(unsigned status, std::string body) {
    return test::plain(status, std::move(body), {{"Content-Type", "application/json"}});
}

Answer status_answer(unsigned status, std::optional<std::string> retry_after = std::nullopt) {
    return [=](const test::HttpRequest&) {
        test::HttpHeaders headers;
        if (retry_after) headers.emplace_back("Retry-After", *retry_after);
        return test::plain(status, "no", headers);
    };
}

Answer body_answer(std::string body) {
    return [body](const test::HttpRequest&) { return json_reply(200, body); };
}

Answer closed_answer() {
    return [](const test::HttpRequest&) {
        test::HttpReply r;
        r.close_unanswered = true;
        return r;
    };
}

// The run ids of a results post, in order.
std::vector<std::string> posted_ids(const test::HttpRequest& r) {
    std::vector<std::string> ids;
    const std::string part = service_test::results_part(r);
    static const std::regex run_id(R"re("run_id":"([0-9a-f-]{36})")re");
    for (auto it = std::sregex_iterator(part.begin(), part.end(), run_id); it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    return ids;
}

// Receipts for the posted results: `receipt` gives each one's members
// after its run id ("" for none), `twice` names each twice, `foreign`
// names another run instead.
Answer receipts(std::string receipt, bool twice = false, bool foreign = false) {
    return [=](const test::HttpRequest& r) {
        std::string items;
        for (auto id : posted_ids(r)) {
            if (foreign) id = Uuid::v4().text();
            for (int n = 0; n < (twice ? 2 : 1); ++n) {
                if (!items.empty()) items += ",";
                items += R"({"run_id":")" + id + R"(",)" + receipt + "}";
            }
        }
        return json_reply(200, R"({"items":[)" + items + "]}");
    };
}

// The answers every loop is tried with.
struct Kind {
    std::string name;
    Answer answer;
    size_t most;  // requests a minute its back-off allows
};

// Of a back-off of 2, 4, 8, 16 and 32 s (or 30, the start report's cap)
// five requests fit in a minute; a Retry-After of 1 s at most one a second.
constexpr size_t kBackOff = 6;
constexpr size_t kEverySecond = 61;

std::vector<Kind> failures() {
    return {
        {"503", status_answer(503), kBackOff},
        {"503 Retry-After 0", status_answer(503, "0"), kBackOff},
        {"503 Retry-After 1", status_answer(503, "1"), kEverySecond},
        {"429 Retry-After 3600", status_answer(429, "3600"), 1},
        {"503 Retry-After past 2^64", status_answer(503, "99999999999999999999999"), 1},
        {"500", status_answer(500), kBackOff},
        {"401", status_answer(401), kBackOff},
        {"404", status_answer(404), kBackOff},
        {"413", status_answer(413), kBackOff},
        {"200 undecodable", body_answer("<html>"), kBackOff},
        {"200 truncated", body_answer(R"({"items":[{"run_id":)"), kBackOff},
        {"closed connection", closed_answer(), kBackOff},
    };
}

std::vector<Kind> receipt_kinds() {
    return {
        {"stored", receipts(R"("status":"stored")"), 1},
        {"duplicate", receipts(R"("status":"duplicate")"), 1},
        {"dropped", receipts(R"("status":"dropped")"), 1},
        {"rejected evidence_invalid", receipts(R"("status":"rejected","reason":"evidence_invalid")"), kBackOff},
        {"rejected evidence_too_large", receipts(R"("status":"rejected","reason":"evidence_too_large")"), kBackOff},
        {"rejected unknown_case", receipts(R"("status":"rejected","reason":"unknown_case")"), 1},
        {"rejected expired", receipts(R"("status":"rejected","reason":"expired")"), 1},
        {"rejected, no reason", receipts(R"("status":"rejected")"), 1},
        {"items empty", body_answer(R"({"items":[]})"), kBackOff},
        {"items foreign", receipts(R"("status":"stored")", false, true), kBackOff},
        {"items name the result twice", receipts(R"("status":"rejected","reason":"evidence_invalid")", true),
         kBackOff},
        {"unknown status word", receipts(R"("status":"lost")"), kBackOff},
    };
}

runner::RunResult bare_result(bool with_case) {
    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = "t";
    r.started_at = Clock::system_now();
    if (with_case) {
        r.case_id = Uuid::v4();
        r.attempt = 1;
    }
    return r;
}

// Takes back the time the test moved the clock on (see the case loop's
// tests): later tests compare the clock with real start times.
class ClockTakenBack {
public:
    ClockTakenBack() = default;
    ~ClockTakenBack() { Clock::advance(at_ - Clock::offset()); }
    ClockTakenBack(const ClockTakenBack&) = delete;
    ClockTakenBack& operator=(const ClockTakenBack&) = delete;

private:
    Clock::duration at_ = Clock::offset();
};

// One row: a loop started against a fresh listener that answers every
// request to `endpoint` with the row's answer.
class SendingLoops : public ::testing::Test {
protected:
    SendingLoops() { Clock::use_test_time(); }
    ~SendingLoops() override {
        task = AbortOnDrop();
        pool.join();
    }

    ApiClient client() { return build_api_client(listener->url(), std::nullopt, std::nullopt, std::nullopt); }
    std::shared_ptr<CaseWorker> case_worker() {
        engines = edits.engines({});
        edits.browser->edit([](BrowserStatus& s) { s.available = true; });
        CaseSpool spool;  // in memory
        spool.budget = kDiskSpoolBudget;
        return std::make_shared<CaseWorker>(client(), "runner-secret", engines, std::move(spool), 2, pool);
    }

    // Starts the row's loop; a loop that ends (an answer's attempts, a
    // start report) ends the row's minute early.
    void start_loop(boost::asio::awaitable<void> loop) {
        ended = std::make_shared<std::atomic<bool>>(false);
        task = AbortOnDrop(spawn_task(runtime.executor(), test::marking_done(std::move(loop), ended)));
    }

    // Moves the clock on a quarter second at a time, each time something
    // sleeps, for a minute; answers the requests to `endpoint` made within
    // it. A loop that sends without sleeping is stopped by the count.
    size_t requests_a_minute(const std::string& endpoint, size_t most) {
        const size_t limit = most * 4 + 20;
        auto count = [&] { return listener->exchanges(endpoint).size(); };
        const auto from = Clock::now();
        while (Clock::now() - from < 60s) {
            const bool asleep = Clock::wait_for_sleepers(1, 10s, [&] { return count() > limit || ended->load(); });
            if (count() > limit || ended->load()) break;
            if (!asleep) {
                ADD_FAILURE() << endpoint << ": nothing sleeps, and no request for 10 s";
                break;
            }
            Clock::advance(250ms);
        }
        return count();
    }

    void check(const std::string& loop, const std::string& endpoint, const Kind& kind,
               const std::function<void()>& start, const std::function<void()>& stop = {}) {
        listener = std::make_unique<test::FakeListener>();
        listener->route(endpoint, kind.answer);
        ended = std::make_shared<std::atomic<bool>>(false);
        start();
        // The minute begins with the loop's first request: sleeps left from
        // the row before must not move the clock past a loop not yet begun.
        if (!listener->wait_exchanges(endpoint, 1, 30s)) {
            ADD_FAILURE() << loop << ", " << kind.name << ": no request within 30 s";
            task = AbortOnDrop();
            if (stop) stop();
            listener.reset();
            return;
        }
        const size_t n = requests_a_minute(endpoint, kind.most);
        task = AbortOnDrop();
        if (stop) stop();
        std::cout << "rate: " << loop << " " << kind.name << ": " << n << " requests a minute\n";
        EXPECT_LE(n, kind.most) << loop << ", " << kind.name;
        EXPECT_GE(n, 1u) << loop << ", " << kind.name;
        listener.reset();
    }

    ClockTakenBack taken_back;
    service_test::NoProxyEnv no_proxy;
    test::FrozenClock frozen;
    std::unique_ptr<test::FakeListener> listener;
    boost::asio::thread_pool pool{1};
    service_test::Runtime runtime;
    test::StatusEditors edits;
    std::shared_ptr<Engines> engines;
    AbortOnDrop task;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SendingLoops, TheResultUploadUnderEveryAnswer) {
    auto kinds = failures();
    for (auto& k : receipt_kinds()) kinds.push_back(k);
    for (const auto& kind : kinds) {
        check("results", "results", kind, [&] {
            auto queue = std::make_shared<ResultQueue>();
            queue->push(bare_result(false));
            start_loop(upload_result_task(client(), "runner-secret", queue));
        });
    }
}

TEST_F(SendingLoops, TheCaseResultUploadUnderEveryAnswer) {
    auto kinds = failures();
    for (auto& k : receipt_kinds()) kinds.push_back(k);
    for (const auto& kind : kinds) {
        check("case results", "results", kind, [&] {
            auto worker = case_worker();
            worker->with_spool([](CaseSpool& s) { s.spool_result(bare_result(true)); });
            start_loop(upload_case_results(worker, {}));
        });
    }
}

TEST_F(SendingLoops, TheCasePollAndTheStartReportUnderEveryAnswer) {
    auto kinds = failures();
    // Cut to the idle cap of 60 s.
    for (auto& k : kinds)
        if (k.most == 1) k.most = 2;
    for (const auto& kind : kinds) {
        check("case poll", "cases/poll", kind, [&] {
            auto worker = case_worker();
            start_loop(case_loop(worker, worker_loop_notes(worker)));
        });
    }
    for (auto kind : failures()) {
        check("case start report", "cases/poll", kind, [&] {
            auto worker = case_worker();
            DispatchedCase dispatched;
            dispatched.case_id = Uuid::v4();
            dispatched.attempt = 1;
            auto report = [](std::shared_ptr<CaseWorker> w, DispatchedCase d) -> boost::asio::awaitable<void> {
                co_await report_case_started(w, d, std::make_shared<runner::CancelSignal>());
            };
            start_loop(report(worker, dispatched));
        });
    }
}

TEST_F(SendingLoops, TheExplorationPollAndItsAnswersUnderEveryAnswer) {
    auto kinds = failures();
    for (const auto& kind : kinds) {
        check("exploration poll", "explore/poll", kind, [&] {
            engines = edits.engines({});
            auto service = ExploreService::create(client(), "runner-secret", engines, 1, false, std::nullopt, nullptr);
            // The poll alone: no sessions to sweep, no requests to serve.
            ExplorePollSteps steps;
            steps.sweep = [](std::shared_ptr<ExploreService>) -> boost::asio::awaitable<void> { co_return; };
            steps.serve = [](std::shared_ptr<ExploreService>, ExploreRequest) -> boost::asio::awaitable<void> {
                co_return;
            };
            start_loop(explore_poll_task(service, std::move(steps)));
        });
    }
    for (auto kind : failures()) {
        // One answer is tried five times at most, 1, 2, 4, 8 s apart.
        kind.most = kExploreAnswerAttempts;
        check("exploration answer", "explore/answers", kind, [&] {
            start_loop(post_explore_answer_retrying(client(), "runner-secret", Uuid::v4(),
                                                                       json::Json{{"ok", true}}));
        });
    }
}

TEST_F(SendingLoops, EnrolmentAndCheckInUnderEveryAnswer) {
    test::EnvGuard env{{"MENDREL_AGENT_TOKEN", std::nullopt}, {"MENDREL_INSTANCE_ID", std::nullopt}};
    auto kinds = failures();
    for (auto& k : kinds)
        if (k.name == "429 Retry-After 3600" || k.name == "503 Retry-After past 2^64") k.most = 1;
    auto service = [&](const std::string& endpoint, const Kind& kind) {
        test::TempFolder folder{"mendrel-sending-"};
        check(endpoint == "enroll" ? "enrolment" : "check-in", endpoint, kind, [&] {
            RunConfig config;
            config.server_url = listener->url();
            config.enrollment_token = "enroll-secret";
            config.state_dir = folder.path / "state";
            config.chromium = folder.path / "no-chromium";
            start_loop(run_service(config, ServiceHooks{}));
        });
    };
    for (const auto& kind : kinds) service("enroll", kind);
    kinds.push_back({"200 next_checkin_s 0", body_answer(R"({"next_checkin_s":0})"), kEverySecond});
    for (const auto& kind : kinds) service("checkin", kind);
}

}  // namespace
}  // namespace mendrel::agent
