// Every loop of the agent that sends to the server, against a listener that
// logs every request and answers each the same way for a minute of the test
// clock: whatever the answer (each status with and without Retry-After, each
// receipt, an answer that does not decode, a closed connection, an answer
// with nothing in it), the loop sends no more often than its back-off
// allows. The bound is worked out per row from the loop's waits (below, as
// the operations guide gives them) and each figure is printed as
// "rate: <loop> | <answer> | <n> | <bound>" (requests a minute).
//
// The loops, from the calls to the server in the agent (src/agent/api/
// listener_calls.hpp and every caller of it): enrollment and check-in (the service
// loop), the configuration pull (once per artifact the check-in names), the
// result upload, the manual runs' post (once each, then the result upload),
// the case poll and the case start report, the case-result upload, the
// exploration poll and its answers, and the live frames. The usage figures
// travel in the check-in: no call of their own. The paired runner's
// check-in is a row of its own; its enrollment (the pairing code) and its
// unpairing are one attempt each.
//
// Work that arrives with an answer is a row too: cases past what a poll
// offered, exploration opens past the limit, manual runs of one monitor at
// once, and views past the most the relay opens.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <regex>
#include <set>

#include "agent/support/case_result.hpp"
#include "agent/api/listener_calls.hpp"
#include "agent/api/sender.hpp"
#include "agent/cases/case_loop.hpp"
#include "agent/cases/start_report.hpp"
#include "agent/cases/uploader.hpp"
#include "agent/explore/answer_post.hpp"
#include "agent/explore_command/paired_checkin.hpp"
#include "agent/explore/poll_task.hpp"
#include "agent/explore/explore_service.hpp"
#include "agent/live/live_relay.hpp"
#include "agent/service/result_queue.hpp"
#include "agent/api/backoff.hpp"
#include "agent/service/manual_run.hpp"
#include "agent/service/apply_config.hpp"
#include "agent/service/service_loop.hpp"
#include "agent/service/service_support.hpp"
#include "agent/support/status_edits.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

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

// How a loop takes an answer.
enum class Takes {
    failure,  // a failed round: its Retry-After or its back-off
    settles,  // the round's work is done: nothing more to send
    nothing,  // accepted, but it brought nothing: the same body waits
};

// One answer every request of a row gets.
struct Kind {
    std::string name;
    Answer answer;
    Takes takes = Takes::failure;
    std::optional<uint64_t> retry_after;  // seconds asked for, saturated
};

// A loop's waits, as the operations guide gives them, for working out how
// many requests a minute they let through.
struct Pace {
    uint64_t cap = 60;  // the back-off's cap in seconds
    bool retry_after_capped = false;  // Retry-After cut to the cap, else to an hour
    bool heeds_retry_after = true;
    // The wait in whole seconds after n failures in a row; min(cap, 2^n)
    // when unset. The sub-second spread on top only lengthens it.
    std::function<uint64_t(uint32_t)> backoff;
    // The shortest wait before the same body after an answer with nothing.
    uint64_t after_nothing = 1;
    // A loop that gives up after so many requests.
    size_t most_requests = SIZE_MAX;
    // A loop that goes round no sooner than this, whatever the answer.
    uint64_t every = 0;
    // A task that, once it has sent, waits on nothing but its request and
    // ends: the clock stays still for it, since a step would only run down
    // the bound of a request whose answer is still on its way.
    bool ends_unstepped = false;
};

constexpr uint64_t kMinute = 60;

// The most requests a minute the loop's waits allow under one answer: the
// first at once, then one after each wait, the waits taken at their
// shortest.
size_t allowed(const Pace& pace, const Kind& kind) {
    if (kind.takes == Takes::settles) return 1;
    std::function<uint64_t(uint32_t)> wait;
    if (kind.takes == Takes::nothing) {
        wait = [&](uint32_t) { return pace.after_nothing; };
    } else if (kind.retry_after && *kind.retry_after > 0 && pace.heeds_retry_after) {
        const uint64_t asked = std::min(*kind.retry_after, pace.retry_after_capped ? pace.cap : uint64_t{3600});
        wait = [asked](uint32_t) { return asked; };
    } else if (pace.backoff) {
        wait = pace.backoff;
    } else {
        wait = [&](uint32_t n) { return std::min<uint64_t>(pace.cap, uint64_t{1} << std::min<uint32_t>(n, 10)); };
    }
    size_t requests = 1;
    uint64_t at = 0;
    for (uint32_t n = 1; requests < pace.most_requests; ++n) {
        at += std::max(pace.every, wait(n));
        if (at > kMinute) break;
        ++requests;
    }
    return requests;
}

constexpr uint64_t kPastU64 = UINT64_MAX;  // "99999999999999999999999" read saturated

// The failures every loop is tried with: each status with and without
// Retry-After, a 2xx that does not decode or breaks off, a closed
// connection.
std::vector<Kind> failures() {
    return {
        {"503", status_answer(503)},
        {"503 Retry-After 0", status_answer(503, "0"), Takes::failure, 0},
        {"503 Retry-After 1", status_answer(503, "1"), Takes::failure, 1},
        {"429 Retry-After 3600", status_answer(429, "3600"), Takes::failure, 3600},
        {"503 Retry-After past 2^64", status_answer(503, "99999999999999999999999"), Takes::failure, kPastU64},
        {"503 Retry-After as a date", status_answer(503, "Wed, 21 Oct 2026 07:28:00 GMT")},
        {"500", status_answer(500)},
        {"502", status_answer(502)},
        {"408", status_answer(408)},
        {"401", status_answer(401)},
        {"403", status_answer(403)},
        {"404", status_answer(404)},
        {"413", status_answer(413)},
        {"429", status_answer(429)},
        {"200 undecodable", body_answer("<html>")},
        {"200 truncated", body_answer(R"({"items":[{"run_id":)")},
        {"closed connection", closed_answer()},
    };
}

// The results uploads' answers beyond the failures: each receipt status
// and reason, and the items that settle nothing.
std::vector<Kind> receipt_kinds() {
    return {
        {"stored", receipts(R"("status":"stored")"), Takes::settles},
        {"duplicate", receipts(R"("status":"duplicate")"), Takes::settles},
        {"dropped", receipts(R"("status":"dropped")"), Takes::settles},
        {"rejected evidence_invalid", receipts(R"("status":"rejected","reason":"evidence_invalid")")},
        {"rejected evidence_too_large", receipts(R"("status":"rejected","reason":"evidence_too_large")")},
        {"rejected unknown_case", receipts(R"("status":"rejected","reason":"unknown_case")"), Takes::settles},
        {"rejected expired", receipts(R"("status":"rejected","reason":"expired")"), Takes::settles},
        {"rejected not_assigned", receipts(R"("status":"rejected","reason":"not_assigned")"), Takes::settles},
        {"rejected unknown_request", receipts(R"("status":"rejected","reason":"unknown_request")"),
         Takes::settles},
        {"rejected, no reason", receipts(R"("status":"rejected")"), Takes::settles},
        {"items empty", body_answer(R"({"items":[]})")},
        {"items foreign", receipts(R"("status":"stored")", false, true)},
        {"items name the result twice", receipts(R"("status":"rejected","reason":"evidence_invalid")", true)},
        {"unknown status word", receipts(R"("status":"lost")")},
    };
}

// A browser monitor whose runs end at once with an error: no Chromium.
documents::MendrelAgentMonitor web_monitor() {
    documents::MendrelAgentMonitor m;
    m.name = "web";
    m.interval = "1h";
    m.timeout = "30s";
    m.test.name = "test-web";
    m.test.timeout = "30s";
    m.test.browser = json::Json{{"startUrl", "http://127.0.0.1/"}};
    m.test.script = "1";
    m.test.script_hash = "h";
    return m;
}

// A request to run the monitor "web".
ExploreRequest run_web() {
    ExploreRequest request;
    request.id = Uuid::v4();
    request.session = Uuid::v4();
    request.op = std::string("run");
    request.body = json::Json{{"monitor", std::string("web")}};
    return request;
}

// A browser case as a poll hands it out.
std::string dispatched_case_json() {
    const json::Json c = {{"case", Uuid::v4().text()},
                          {"attempt", 1},
                          {"run", Uuid::v7().text()},
                          {"revision", 1},
                          {"test",
                           {{"name", "handed"},
                            {"timeout", "60s"},
                            {"browser", {{"startUrl", "http://127.0.0.1:1/"}}},
                            {"script", "app.step('open');"},
                            {"script_hash", "h"}}},
                          {"bounds",
                           {{"timeout_ms", 60000},
                            {"max_actions", 50},
                            {"max_wait_ms", 30000},
                            {"max_output", 10000},
                            {"max_evidence", 50000000}}}};
    return c.dump();
}

Pace capped(uint64_t cap) {
    Pace pace;
    pace.cap = cap;
    return pace;
}

// A figure of the table, printed once the row has run.
struct Figure {
    std::string loop;
    std::string answer;
    size_t requests;
    size_t bound;
};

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
        for (const auto& f : figures)
            std::cout << "rate: " << f.loop << " | " << f.answer << " | " << f.requests << " | " << f.bound << "\n";
    }

    ApiClient client() { return build_api_client(listener->url(), std::nullopt, std::nullopt, std::nullopt); }
    std::shared_ptr<CaseWorker> case_worker(bool browser = true) {
        engines = edits.engines({});
        edits.browser->edit([browser](BrowserStatus& s) { s.available = browser; });
        CaseSpool spool;  // in memory
        spool.budget = kDiskSpoolBudget;
        return std::make_shared<CaseWorker>(client(), "runner-secret", engines, std::move(spool), 2, pool);
    }

    // Starts the row's loop; a loop that ends (an answer's attempts, a
    // start report) ends the row's minute early.
    void start_loop(boost::asio::awaitable<void> loop) {
        task = AbortOnDrop(spawn_task(runtime.executor(), test::marking_done(std::move(loop), ended)));
    }
    // A service's run state with the monitor "web" applied and one run slot.
    std::shared_ptr<ServiceRunState> web_state() {
        EnginesSettings settings;
        settings.chromium = "/nonexistent/chromium";
        auto state = std::make_shared<ServiceRunState>(edits.engines(std::move(settings)), 1, ProxySettings::direct());
        state->enrolled("instance-1");
        MendrelAgentConfig cfg;
        cfg.monitors = {web_monitor()};
        ConfigTasks tasks;
        apply_config(runtime.executor(), tasks, state, cfg, "/nonexistent");
        // The monitor stays applied; its schedule ends, so that the sleeps
        // on the test clock are the manual runs' own.
        tasks.clear();
        return state;
    }

    // An exploration poll on `api` that the listener answers at once with
    // nothing: an accepted answer about every second, beside the row's loop.
    void answered_elsewhere(const ApiClient& api) {
        listener->route("explore/poll", body_answer(R"({"requests":[]})"));
        auto service = ExploreService::create(api, "runner-secret", engines ? engines : edits.engines({}), 0, false,
                                              std::nullopt, nullptr);
        ExplorePollSteps steps;
        steps.sweep = [](std::shared_ptr<ExploreService>) -> boost::asio::awaitable<void> { co_return; };
        steps.serve = [](std::shared_ptr<ExploreService>, ExploreRequest) -> boost::asio::awaitable<void> {
            co_return;
        };
        companion = AbortOnDrop(spawn_task(runtime.executor(), explore_poll_task(service, std::move(steps))));
    }
    // Ends the row's minute early for a loop that is not the row's task.
    void mark_ended() {
        ended->store(true);
        Clock::wake_sleeper_waits();
    }

    // Moves the clock on a quarter second at a time, each time something
    // sleeps, for a minute; answers the requests to `endpoint` made within
    // it. A loop that sends without sleeping is stopped by the count.
    size_t requests_a_minute(const std::string& endpoint, size_t most) {
        return requests_a_minute([&] { return listener->exchanges(endpoint).size(); }, most);
    }
    size_t requests_a_minute(const std::function<size_t()>& count, size_t most) {
        const size_t limit = most * 4 + 20;
        const auto from = Clock::now();
        while (Clock::now() - from < std::chrono::seconds(kMinute)) {
            const bool asleep = Clock::wait_for_sleepers(1, 10s, [&] { return count() > limit || ended->load(); });
            if (count() > limit || ended->load()) break;
            if (!asleep) {
                ADD_FAILURE() << "nothing sleeps, and no request for 10 s";
                break;
            }
            Clock::advance(250ms);
        }
        return count();
    }

    // The requests of a task that ends by itself once it has sent, waited
    // for with the clock held still.
    size_t requests_until_ended(const std::string& endpoint) {
        if (!Clock::wait_for_sleepers(SIZE_MAX, 30s, [&] { return ended->load(); }))
            ADD_FAILURE() << "the task did not end within 30 s";
        return listener->exchanges(endpoint).size();
    }

    // Runs one row: `start` begins the loop against a listener answering
    // `endpoint` as `kind` says; the requests of its first minute must stay
    // within what `pace` allows.
    void check(const std::string& loop, const std::string& endpoint, const Pace& pace, const Kind& kind,
               const std::function<void()>& start, const std::function<void()>& stop = {}) {
        const size_t most = allowed(pace, kind);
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
        const size_t n = pace.ends_unstepped ? requests_until_ended(endpoint) : requests_a_minute(endpoint, most);
        task = AbortOnDrop();
        if (stop) stop();
        figures.push_back({loop, kind.name, n, most});
        for (const auto& r : listener->exchanges()) seen_paths.insert(r.path());
        EXPECT_LE(n, most) << loop << ", " << kind.name;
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
    AbortOnDrop companion;  // a loop beside the row's
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::vector<Figure> figures;
    std::set<std::string> seen_paths;  // of every row so far
};

std::vector<Kind> results_kinds() {
    auto kinds = failures();
    for (auto& k : receipt_kinds()) kinds.push_back(k);
    return kinds;
}

TEST_F(SendingLoops, TheResultUploadUnderEveryAnswer) {
    for (const auto& kind : results_kinds()) {
        check("results", "results", capped(kUploadBackoffCap), kind, [&] {
            auto api = client();
            auto queue = std::make_shared<ResultQueue>();
            queue->push(test::masked(bare_result(false)));
            start_loop(upload_result_task(api, "runner-secret", queue));
            // The server answers another call all the while: its answers
            // end a wait after the server seemed away once in a row of
            // failures, not each.
            answered_elsewhere(api);
        }, [&] { companion = AbortOnDrop(); });
    }
}

TEST_F(SendingLoops, TheCaseResultUploadUnderEveryAnswer) {
    for (const auto& kind : results_kinds()) {
        check("case results", "results", capped(kUploadBackoffCap), kind, [&] {
            auto worker = case_worker();
            worker->with_spool([](CaseSpool& s) { s.spool_result(test::masked(bare_result(true))); });
            start_loop(upload_case_results(worker, {}));
        });
    }
}

// A manual run posts its result once, whatever the answer: a failed post
// hands it to the result upload (the rows above), a receipt of any kind
// ends it. Two runs asked for together of one monitor run one after the
// other, each within the run slot it holds.
TEST_F(SendingLoops, TheManualRunsPostOnceUnderEveryAnswer) {
    Pace once;
    once.most_requests = 1;
    once.ends_unstepped = true;
    for (const auto& kind : results_kinds()) {
        std::shared_ptr<ServiceRunState> state;
        check("manual run", "results", once, kind, [&] {
            state = web_state();
            auto run = [](ManualRunHandler handler, ExploreRequest request) -> boost::asio::awaitable<void> {
                co_await handler(std::move(request));
            };
            start_loop(run(manual_run_handler(client(), "runner-secret", state), run_web()));
        });
        // A post that failed left the result to the upload queue; any
        // answer read ends it, rejected or not.
        const bool read = kind.takes == Takes::settles || kind.name.starts_with("rejected") ||
                          kind.name.starts_with("items");
        EXPECT_EQ(state->results()->size(), read ? 0u : 1u) << kind.name;
    }
}

// Runs of a monitor asked for while it is busy: one waits for it, every
// other is refused at once, however many the server sends; the one that
// waited runs once the monitor is free, and posts its result once.
TEST_F(SendingLoops, ManualRunsOfABusyMonitorWaitOneAtATime) {
    listener = std::make_unique<test::FakeListener>();
    auto state = web_state();
    ASSERT_TRUE(state->mark_monitor_busy("web"));
    auto handler = manual_run_handler(client(), "runner-secret", state);
    auto answer = std::make_shared<std::optional<json::Json>>();
    auto first = [](ManualRunHandler handler, ExploreRequest request,
                    std::shared_ptr<std::optional<json::Json>> out) -> boost::asio::awaitable<void> {
        *out = co_await handler(std::move(request));
    };
    start_loop(first(handler, run_web(), answer));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));  // it waits for the monitor
    const json::Json busy = {{"error", "a run of web is still in progress"}};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(runtime.run(handler(run_web())), busy) << i;

    state->clear_monitor_busy("web");
    while (!ended->load()) {
        ASSERT_TRUE(Clock::wait_for_sleepers(1, 10s, [&] { return ended->load(); }));
        if (ended->load()) break;
        Clock::advance(250ms);
    }
    ASSERT_TRUE(*answer);
    EXPECT_EQ((**answer)["result"], "error") << **answer;
    EXPECT_EQ(listener->exchanges("results").size(), 1u);
    // The place it waited in is free again.
    ASSERT_TRUE(state->mark_monitor_busy("web"));
    start_loop(first(handler, run_web(), answer));
    ASSERT_TRUE(Clock::wait_for_sleepers(1));
    EXPECT_EQ(runtime.run(handler(run_web())), busy);
    task = AbortOnDrop();
}

TEST_F(SendingLoops, TheCasePollAndTheStartReportUnderEveryAnswer) {
    // The poll's cap while it holds no case: 60 s, a Retry-After cut to it.
    Pace poll = capped(kCasePollCapIdle);
    poll.retry_after_capped = true;
    auto kinds = failures();
    kinds.push_back({"200 nothing", body_answer(R"({"cases":[],"cancel":[]})"), Takes::nothing});
    for (const auto& kind : kinds) {
        check("case poll", "cases/poll", poll, kind, [&] {
            auto worker = case_worker();
            start_loop(case_loop(worker, worker_loop_notes(worker)));
        });
    }
    // Work past what the poll offered: a runner without a browser offers
    // no case, and the six it is handed every time stay unclaimed.
    {
        std::string cases;
        for (int i = 0; i < 6; ++i)
            cases += std::string(i ? "," : "") + dispatched_case_json();
        test::LogCapture logs("mendrel_agent::cases=info");
        std::shared_ptr<CaseWorker> worker;
        const Kind past{"200 six cases, none offered", body_answer(R"({"cases":[)" + cases + R"(],"cancel":[]})"),
                        Takes::nothing};
        check("case poll", "cases/poll", poll, past, [&] {
            worker = case_worker(false);
            start_loop(case_loop(worker, worker_loop_notes(worker)));
        });
        for (const auto& line : logs.lines()) EXPECT_EQ(line.find("case claimed"), std::string::npos) << line;
        EXPECT_EQ(worker->count_running().first, 0u);
    }
    // The start report's cap is 30 s; any answer it can read ends it.
    kinds = failures();
    kinds.push_back({"200 nothing", body_answer(R"({"cases":[],"cancel":[]})"), Takes::settles});
    for (const auto& kind : kinds) {
        check("case start report", "cases/poll", capped(kStartReportCap), kind, [&] {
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
    Pace poll;
    poll.backoff = [](uint32_t n) { return uint64_t{1} << std::min<uint32_t>(n, 5); };
    auto kinds = failures();
    kinds.push_back({"200 nothing", body_answer(R"({"requests":[]})"), Takes::nothing});
    const std::string session = Uuid::v4().text();
    // Opens past the limit of one: the first is taken, every later one is
    // refused, however often the server sends them.
    kinds.push_back({"200 an open past the limit, every time",
                     [](const test::HttpRequest&) {
                         return json_reply(200, R"({"requests":[{"id":")" + Uuid::v4().text() + R"(","session":")" +
                                                    Uuid::v4().text() + R"(","op":"open"}]})");
                     },
                     Takes::nothing});
    for (const auto& kind : kinds) {
        auto served = std::make_shared<std::atomic<size_t>>(0);
        std::shared_ptr<ExploreService> service;
        check("exploration poll", "explore/poll", poll, kind, [&] {
            engines = edits.engines({});
            service = ExploreService::create(client(), "runner-secret", engines, 1, false, std::nullopt, nullptr);
            // The poll alone: no sessions to sweep; a request served holds
            // its reservation, as an open session would.
            ExplorePollSteps steps;
            steps.sweep = [](std::shared_ptr<ExploreService>) -> boost::asio::awaitable<void> { co_return; };
            steps.serve = [served](std::shared_ptr<ExploreService>, ExploreRequest) -> boost::asio::awaitable<void> {
                ++*served;
                co_return;
            };
            start_loop(explore_poll_task(service, std::move(steps)));
        });
        EXPECT_LE(served->load(), 1u) << kind.name;
    }

    // One answer is tried five times at most, 1, 2, 4, 8 s apart, whatever
    // Retry-After asks; a refusal (a 4xx other than 429) or any 2xx ends it.
    Pace answers;
    answers.heeds_retry_after = false;
    answers.backoff = [](uint32_t n) { return uint64_t{1} << std::min<uint32_t>(n - 1, 16); };
    answers.most_requests = kExploreAnswerAttempts;
    for (auto kind : failures()) {
        const auto status = kind.name.substr(0, 3);
        if (kind.name.starts_with("200") || (status[0] == '4' && status != "429")) kind.takes = Takes::settles;
        check("exploration answer", "explore/answers", answers, kind, [&] {
            start_loop(post_explore_answer_retrying(client(), "runner-secret", Uuid::v4(), MaskedAnswer::empty()));
        });
    }
}

// The frames of one open view of a running case: one a second while the
// server watches, a back-off of 1, 2, 4 and then 8 s while posts fail,
// whatever Retry-After asks, and none after an answer that stops the view.
TEST_F(SendingLoops, TheLiveFramesUnderEveryAnswer) {
    Pace frames;
    frames.heeds_retry_after = false;
    frames.backoff = [](uint32_t n) { return uint64_t{1} << (std::min<uint32_t>(n, 4) - 1); };
    auto kinds = failures();
    for (auto& k : kinds) {
        const auto status = k.name.substr(0, 3);
        // Statuses below 500 but 408 and 429, and 501, stop the view.
        if (status[0] == '4' && status != "408" && status != "429") k.takes = Takes::settles;
    }
    kinds.push_back({"501", status_answer(501), Takes::settles});
    kinds.push_back({"200 watching", body_answer(R"({"watching":true})"), Takes::nothing});
    kinds.push_back({"200 not watching", body_answer(R"({"watching":false})"), Takes::settles});
    for (const auto& kind : kinds) {
        const Uuid view = Uuid::v4();
        const Uuid case_id = Uuid::v4();
        std::shared_ptr<LiveRelay> relay;
        std::optional<LiveRegistration> registration;
        check("live frames", "live/" + view.text(), frames, kind, [&] {
            engines = edits.engines({});
            // The relay's own post to the listener, watched for a post that
            // stops the view: the view's poster ends then, and so does the row.
            auto to_listener = listener_post(client(), "runner-secret");
            auto ended_flag = ended;
            runner::LivePost post = [to_listener, ended_flag](Uuid v, runner::LiveFrame frame)
                -> boost::asio::awaitable<runner::LivePostOutcome> {
                const auto outcome = co_await to_listener(v, std::move(frame));
                if (outcome == runner::LivePostOutcome::Stop) {
                    ended_flag->store(true);
                    Clock::wake_sleeper_waits();
                }
                co_return outcome;
            };
            relay = LiveRelay::with_post(true, std::move(post), engines, runtime.executor());
            registration = relay->register_run(LiveRunKind::case_run(case_id), "t", runner::RunKind::case_run,
                                               runner::EngineKind::browser, std::nullopt);
            registration->state()->start_run(Uuid::v7(), {}, Secrets());
            LiveWatch watch;
            watch.view = view;
            watch.case_id = case_id;
            relay->apply_watch({watch});
        }, [&] {
            registration.reset();
            relay.reset();
        });
    }
}

// A watch list that names more views than the relay serves opens the most
// it serves and no more: the frames a minute stay those of that many views,
// however many the server asks for.
TEST_F(SendingLoops, WatchListsPastTheMostOpenNoMoreViews) {
    test::LogCapture logs("mendrel_agent::live=warn");
    listener = std::make_unique<test::FakeListener>();
    const Uuid case_id = Uuid::v4();
    std::vector<LiveWatch> list;
    for (size_t i = 0; i < kMostLiveViews * 3; ++i) {
        LiveWatch watch;
        watch.view = Uuid::v4();
        watch.case_id = case_id;
        listener->route("live/" + watch.view.text(), body_answer(R"({"watching":true})"));
        list.push_back(watch);
    }
    engines = edits.engines({});
    auto relay = LiveRelay::create(true, client(), "runner-secret", engines, runtime.executor());
    auto registration = relay->register_run(LiveRunKind::case_run(case_id), "t", runner::RunKind::case_run,
                                            runner::EngineKind::browser, std::nullopt);
    registration->state()->start_run(Uuid::v7(), {}, Secrets());
    // The server asks again at every poll: said once.
    relay->apply_watch(list);
    relay->apply_watch(list);
    ASSERT_TRUE(relay->views());
    EXPECT_EQ(relay->views()->size(), kMostLiveViews);
    size_t warned = 0;
    for (const auto& line : logs.lines()) warned += line.find("past the most this runner serves") != std::string::npos;
    EXPECT_EQ(warned, 1u);

    Pace frames;
    const Kind watching{"200 watching", body_answer(R"({"watching":true})"), Takes::nothing};
    const size_t most = kMostLiveViews * allowed(frames, watching);
    auto count = [&] {
        size_t n = 0;
        for (const auto& r : listener->exchanges()) n += r.path().starts_with(test::FakeListener::kPrefix + "live/");
        return n;
    };
    ASSERT_TRUE(listener->wait_exchanges("live/" + list.front().view.text(), 1, 30s));
    const size_t n = requests_a_minute(count, most);
    registration.reset();
    relay.reset();
    figures.push_back({"live frames", std::to_string(list.size()) + " views asked for, all watching", n, most});
    EXPECT_LE(n, most);
    std::set<std::string> posted_to;
    for (const auto& r : listener->exchanges()) posted_to.insert(r.path());
    EXPECT_EQ(posted_to.size(), kMostLiveViews);
}

// The paired runner's check-in goes round a minute after each cycle, and a
// failed one no sooner than its Retry-After or back-off allows.
TEST_F(SendingLoops, ThePairedCheckInUnderEveryAnswer) {
    Pace pace = capped(kCheckinBackoffCap);
    pace.every = 60;
    pace.after_nothing = 60;
    auto kinds = failures();
    kinds.push_back({"200", body_answer(R"({"next_checkin_s":30})"), Takes::nothing});
    for (const auto& kind : kinds) {
        check("paired check-in", "checkin", pace, kind, [&] {
            auto api = client();
            EnginesSettings settings;
            settings.chromium = "/nonexistent/chromium";
            settings.desktop_mode.kind = DesktopMode::Unavailable{"not paired with --desktop"};
            engines = Engines::create(std::move(settings));
            auto cases = std::make_shared<CaseWorker>(api, "runner-secret", engines, CaseSpool{}, 1, pool);
            start_loop(paired_checkin(PairedCheckin{api, "runner-secret", engines, cases, std::make_shared<Notify>(), 1,
                                                    false}));
        });
    }
}

TEST_F(SendingLoops, EnrolmentAndCheckInUnderEveryAnswer) {
    test::EnvGuard env{{"MENDREL_AGENT_TOKEN", std::nullopt}, {"MENDREL_INSTANCE_ID", std::nullopt}};
    auto service = [&](const std::string& endpoint, const Pace& pace, const Kind& kind) {
        test::TempFolder folder{"mendrel-sending-"};
        check(endpoint == "enroll" ? "enrolment" : "check-in", endpoint, pace, kind, [&] {
            RunConfig config;
            config.server_url = listener->url();
            config.enrollment_token = "enroll-secret";
            config.state_dir = folder.path / "state";
            config.chromium = folder.path / "no-chromium";
            // Once enrolled, the service's exploration poll is answered at
            // once with nothing: an accepted answer about every second,
            // which ends a check-in's wait after the server seemed away
            // once in a row of failures, not each.
            listener->route("explore/poll", body_answer(R"({"requests":[]})"));
            start_loop(run_service(config, ServiceHooks{}));
        });
    };
    auto kinds = failures();
    for (const auto& kind : kinds) service("enroll", capped(kEnrollBackoffCap), kind);
    // The next check-in is asked for at once: it waits a second.
    kinds.push_back({"200 next_checkin_s 0", body_answer(R"({"next_checkin_s":0})"), Takes::nothing});
    for (const auto& kind : kinds) service("checkin", capped(kCheckinBackoffCap), kind);
    // Every request went to a call of the agent's: the usage figures travel
    // in the check-in, and the configuration is pulled only for an
    // artifact the check-in names. Nothing else sends.
    const std::set<std::string> calls = {"enroll", "checkin", "config", "results", "cases/poll", "explore/poll",
                                         "explore/answers"};
    for (const auto& path : seen_paths) {
        ASSERT_TRUE(path.starts_with(test::FakeListener::kPrefix)) << path;
        EXPECT_TRUE(calls.contains(path.substr(test::FakeListener::kPrefix.size()))) << path;
    }
}

}  // namespace
}  // namespace mendrel::agent
