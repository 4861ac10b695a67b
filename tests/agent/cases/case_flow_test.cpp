// The case worker against the fake agent listener: a claimed case whose
// test cannot be prepared becomes its error result, spooled and uploaded;
// the uploader posts one result per request in run-id order and applies
// the listener's receipts.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "agent/cases/case_loop.hpp"
#include "agent/cases/run_case.hpp"
#include "agent/support/room_for_all.hpp"
#include "agent/cases/uploader.hpp"
#include "agent/support/case_result.hpp"
#include "agent/support/no_proxy_env.hpp"
#include "core/json.hpp"
#include "core/task.hpp"
#include "support/clock_steps.hpp"
#include "support/runtime.hpp"
#include "support/fake_listener.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"

namespace mendrel::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::FakeListener;

using Runtime = mendrel::test::Runtime;

runner::RunResult with_evidence() {
    runner::RunResult r = test::case_run_result();
    runner::Step step;
    step.name = "s";
    r.steps.push_back(step);
    test::add_evidence(r, "shot-0", "image/png", "png", 0);
    return r;
}

class CaseFlow : public ::testing::Test {
protected:
    void SetUp() override {
        EnginesSettings settings;
        // No browser here: every start fails at once.
        settings.chromium = "/nonexistent/chromium";
        engines = Engines::create(std::move(settings));
        auto api = build_api_client(listener.url(), std::nullopt, std::nullopt, std::nullopt);
        worker = std::make_shared<CaseWorker>(api, listener.options().runner_token, engines, resume_spool(state), 2,
                                              pool);
    }
    void TearDown() override { task = AbortOnDrop(); }

    void start_worker(UploadHook upload_steps = {}) {
        task = AbortOnDrop(spawn_task(runtime.executor(), spawn_case_worker(worker, std::move(upload_steps))));
    }

    test::NoProxyEnv no_proxy;
    FakeListener listener;
    // Removed after the runtime has stopped, so no task still writes there.
    test::TempFolder state_dir{"case-flow-"};
    fs::path state = state_dir.path;
    asio::thread_pool pool{1};
    Runtime runtime;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<CaseWorker> worker;
    AbortOnDrop task;
};

TEST_F(CaseFlow, ACaseThatCannotBePreparedIsSpooledAndUploadedAsItsErrorResult) {
    // The level `run` logs at: each claimed case is a line of it.
    test::LogCapture logs("info");
    const std::string case_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    const std::string run = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
    // This runner has no browser, so its polls offer none: the case is
    // claimed as a poll with room for it would claim it, and run beside
    // the worker.
    const auto answer = parse_case_poll(
        R"({"cases":[{"case":")" + case_id + R"(","attempt":3,"run":")" + run +
        R"(","revision":7,"test":{"name":"checkout","timeout":"30s","browser":{"startUrl":"http://127.0.0.1:9/"},"script":"s","script_hash":"h","secrets":{"pw":"shop@v2"}},"bounds":{"timeout_ms":1000,"max_actions":10,"max_wait_ms":100,"max_output":100,"max_evidence":100}}],"cancel":[]})");
    auto claimed = claim_case(*worker, answer, {}, test_support::kRoomForAll);
    ASSERT_EQ(claimed.size(), 1u);
    AbortOnDrop run_task(spawn_task(runtime.executor(), run_case(claimed[0].first, worker, claimed[0].second)));
    start_worker();
    auto lines = logs.wait_for(3);
    auto has = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](auto& l) { return l.find(text) != std::string::npos; });
    };
    lines = logs.wait_for(3);
    for (int i = 0; i < 50 && !has("case result uploaded"); ++i) lines = logs.wait_for(lines.size() + 1);
    EXPECT_TRUE(has("INFO mendrel_agent::cases: case claimed case=" + case_id + " attempt=3 run=" + run +
                    " test=\"checkout\""));
    EXPECT_TRUE(has("case finished"));
    ASSERT_TRUE(has("case result uploaded")) << ::testing::PrintToString(lines);

    ASSERT_TRUE(listener.wait_exchanges("cases/poll", 1));
    auto polls = listener.exchanges("cases/poll");
    ASSERT_FALSE(polls.empty());
    // No browser, so no browser capacity offered.
    EXPECT_NE(polls[0].body.find(R"({"capacity":{"browser":0,"desktop":false},)"), std::string::npos) << polls[0].body;

    auto posts = listener.exchanges("results");
    ASSERT_EQ(posts.size(), 1u);
    auto parts = test::form_parts(posts[0].headers.at("content-type"), posts[0].body);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].name, "results");
    auto value = json::Json::parse((*parts)[0].data);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0]["case"], case_id);
    EXPECT_EQ(value[0]["attempt"], 3);
    EXPECT_EQ(value[0]["revision"], 7);
    EXPECT_EQ(value[0]["result"], "error");
    EXPECT_EQ(value[0]["message"],
              "invalid case: secret shop was not delivered to this runner (its grant must select this host)");
    EXPECT_EQ(listener.stored().size(), 1u);
    EXPECT_TRUE(worker->with_spool([](CaseSpool& s) { return s.entries.empty(); }));
    EXPECT_TRUE(fs::is_empty(state / "cases"));
}

// Any failure inside a case run, not only the runtime's, becomes that
// case's error result, and the case lets its claim go.
TEST_F(CaseFlow, AnExceptionInsideACaseRunIsSpooledAsItsErrorResultAndFreesItsSlot) {
    test::LogCapture logs("mendrel_agent::cases=info");
    worker->register_live = [](const Uuid&, const std::string&, bool) -> std::optional<LiveRegistration> {
        throw std::runtime_error("the live relay broke");
    };
    const std::string case_id = "0b7c3f0e-5d2a-4f1b-8e6d-2c9a7b5e1f30";
    // Claimed as a poll with room for it would claim it (this runner has no
    // browser, so its own polls offer none), and run beside the worker.
    const auto answer = parse_case_poll(
                                 R"({"cases":[{"case":")" + case_id +
                                     R"(","attempt":1,"run":"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c","revision":2,"test":{"name":"checkout","timeout":"30s","browser":{"startUrl":"http://127.0.0.1:9/"},"script":"s","script_hash":"h"},"bounds":{"timeout_ms":1000,"max_actions":10,"max_wait_ms":100,"max_output":100,"max_evidence":100}}],"cancel":[]})");
    auto claimed = claim_case(*worker, answer, {}, test_support::kRoomForAll);
    ASSERT_EQ(claimed.size(), 1u);
    AbortOnDrop run(spawn_task(runtime.executor(), run_case(claimed[0].first, worker, claimed[0].second)));
    start_worker();
    size_t seen = 0;
    ASSERT_TRUE(logs.wait_for_line("case result uploaded", seen, std::chrono::seconds(60)))
        << ::testing::PrintToString(logs.lines());

    auto posts = listener.exchanges("results");
    ASSERT_EQ(posts.size(), 1u);
    auto parts = test::form_parts(posts[0].headers.at("content-type"), posts[0].body);
    ASSERT_TRUE(parts);
    auto value = json::Json::parse((*parts)[0].data);
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value[0]["case"], case_id);
    EXPECT_EQ(value[0]["result"], "error");
    EXPECT_EQ(value[0]["message"], "internal error: the live relay broke");
    EXPECT_TRUE(worker->with_running([](auto& running) { return running.empty(); }));
    EXPECT_TRUE(worker->with_spool([](CaseSpool& s) { return s.entries.empty(); }));
}

// Takes back, at the end of a test, the time it moved the clock on: later
// tests of the program compare the clock with the real start times of
// processes.
struct FlowClockTakenBack {
    Clock::duration at = Clock::offset();
    ~FlowClockTakenBack() { Clock::advance(at - Clock::offset()); }
};

// Ends the first answered upload by a failure, as a spool that cannot be
// read or written would.
std::atomic<int> g_throws{0};
void throw_once(UploadStep step) {
    if (step == UploadStep::Answered && g_throws.fetch_add(1) == 0) throw std::runtime_error("the spool is gone");
}

// An upload that fails outside its post ends neither the case loop nor the
// uploader: the uploader starts again and posts the result, and the loop
// goes on polling (a changed held list sends a new poll). Before, the
// failure ended the case loop with it, its polls in flight were dropped
// with their answers, and the runner never polled again.
TEST_F(CaseFlow, AFailingUploadNeitherEndsTheCaseLoopNorStopsItsPolls) {
    test::LogCapture logs("mendrel_agent::cases=error");
    FlowClockTakenBack taken_back;
    Clock::use_test_time();
    test::FrozenClock frozen;
    g_throws = 0;
    auto first = test::case_run_result();
    worker->with_spool([&](CaseSpool& s) { s.spool_result(test::masked(first)); });
    start_worker(throw_once);
    ASSERT_TRUE(listener.wait_exchanges("cases/poll", 1));
    ASSERT_TRUE(listener.wait_exchanges("results", 1));
    // The loop's wait and the uploader's pause before it starts again.
    ASSERT_TRUE(Clock::wait_for_sleepers(2));
    EXPECT_EQ(g_throws.load(), 1);
    Clock::advance(std::chrono::seconds(1));
    ASSERT_TRUE(listener.wait_exchanges("results", 2));
    EXPECT_EQ(listener.stored(), (std::vector<std::string>{first.run_id.text()}));

    auto second = test::case_run_result();
    second.case_id = Uuid::v4();
    worker->with_spool([&](CaseSpool& s) { s.spool_result(test::masked(second)); });
    worker->changed.notify();
    ASSERT_TRUE(listener.wait_exchanges("cases/poll", 2));
    bool logged = false;
    for (const auto& l : logs.lines())
        logged = logged || l.find("case results upload: the spool is gone; starting it again") != std::string::npos;
    EXPECT_TRUE(logged);
}

// A Retry-After the server gave is waited in full however often the
// uploader is woken meanwhile (a finished case, a poll answered again):
// the result is posted once, then again only when the wait has passed.
TEST_F(CaseFlow, ASpooledResultWaitsTheServersRetryAfterWhoeverWakesTheUploader) {
    FlowClockTakenBack taken_back;
    Clock::use_test_time();
    test::FrozenClock frozen;
    auto result = test::case_run_result();
    worker->with_spool([&](CaseSpool& s) { s.spool_result(test::masked(result)); });
    listener.script("results", test::answer(503, "busy", {{"Retry-After", "3600"}}));
    start_worker();
    ASSERT_TRUE(listener.wait_exchanges("results", 1));
    ASSERT_TRUE(Clock::wait_for_sleepers(2));  // the loop's wait and the uploader's
    for (int i = 0; i < 3; ++i) {
        worker->upload.notify();
        ASSERT_TRUE(Clock::wait_for_sleepers(2));
    }
    Clock::advance(std::chrono::seconds(3599));
    ASSERT_TRUE(Clock::wait_for_sleepers(2));
    EXPECT_EQ(listener.exchanges("results").size(), 1u);
    Clock::advance(std::chrono::seconds(2));
    ASSERT_TRUE(listener.wait_exchanges("results", 2));
    EXPECT_EQ(listener.stored(), (std::vector<std::string>{result.run_id.text()}));
}

TEST_F(CaseFlow, ResultsGoOnePerRequestInRunIdOrderAndA413SendsThemWithoutEvidence) {
    test::LogCapture logs("mendrel_agent::cases=info");
    auto first = with_evidence();
    auto second = with_evidence();
    worker->with_spool([&](CaseSpool& s) {
        s.spool_result(test::masked(second));
        s.spool_result(test::masked(first));
    });
    listener.script("results", test::answer(413, "too large"));
    start_worker();
    auto lines = logs.wait_for(2);
    for (int i = 0; i < 50 && lines.size() < 2; ++i) lines = logs.wait_for(lines.size() + 1);
    ASSERT_GE(lines.size(), 2u);

    auto posts = listener.exchanges("results");
    ASSERT_EQ(posts.size(), 3u);
    auto parts_of = [&](size_t i) { return *test::form_parts(posts[i].headers.at("content-type"), posts[i].body); };
    auto p0 = parts_of(0);
    ASSERT_EQ(p0.size(), 2u);
    EXPECT_EQ(p0[1].name, "shot-0");
    EXPECT_EQ(p0[1].file_name, "shot-0");
    EXPECT_EQ(p0[1].content_type, "image/png");
    EXPECT_EQ(p0[1].data, "png");
    EXPECT_NE(p0[0].data.find(first.run_id.text()), std::string::npos);
    auto p1 = parts_of(1);
    ASSERT_EQ(p1.size(), 1u);
    auto resent = json::Json::parse(p1[0].data);
    EXPECT_EQ(resent[0]["run_id"], first.run_id.text());
    EXPECT_TRUE(resent[0]["evidence"].empty());
    EXPECT_TRUE(resent[0]["steps"][0]["evidence"].empty());
    auto p2 = parts_of(2);
    EXPECT_NE(p2[0].data.find(second.run_id.text()), std::string::npos);
    EXPECT_EQ(p2.size(), 2u);
    EXPECT_EQ(listener.stored(), (std::vector<std::string>{first.run_id.text(), second.run_id.text()}));
}

TEST_F(CaseFlow, AnEvidenceMediaTypeThatCannotBeSentCostsTheEvidenceNotTheResult) {
    test::LogCapture logs("mendrel_agent::cases=info");
    auto r = with_evidence();
    r.evidence[0].media_type = "not a media type";
    worker->with_spool([&](CaseSpool& s) { s.spool_result(test::masked(r)); });
    start_worker();
    auto lines = logs.wait_for(2);
    for (int i = 0; i < 50 && !std::any_of(lines.begin(), lines.end(), [](auto& l) {
                        return l.find("case result uploaded") != std::string::npos;
                    });
         ++i)
        lines = logs.wait_for(lines.size() + 1);
    auto posts = listener.exchanges("results");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(test::form_parts(posts[0].headers.at("content-type"), posts[0].body)->size(), 1u);
    EXPECT_EQ(listener.stored(), std::vector<std::string>{r.run_id.text()});
}

}  // namespace
}  // namespace mendrel::agent
