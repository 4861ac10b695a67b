// A run as the agent hands it over: the schedule phase, the preparation of
// a delivered test, the size of a result and the wait for a run's stop
// signal.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "agent/run/prepared_run.hpp"
#include "agent/support/case_result.hpp"
#include "agent/run/result_size.hpp"
#include "agent/run/wait_cancelled.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {
namespace {

using namespace std::chrono_literals;

// Checks the steps around a run: its offset within a period, its preparation from a delivered
// document, the size of its result and the wait for its cancellation. The cases call the functions
// directly, with no browser or server. Preparation failures are compared as text, and the
// coroutine wait is driven by hand on an io_context so that its progress can be observed between
// steps.
TEST(ScheduleOffset, FixedByTheTwoTextsAndThePeriod) {
    // The expected values fit one number derived from the texts and reduced modulo the period in
    // milliseconds: 1682387 for an hour leaves 2387 for 60s and 387 for 1s.
    EXPECT_EQ(schedule_offset("a", "b", 60s), 2387ms);
    EXPECT_EQ(schedule_offset("a", "b", 500ms), 387ms);
    EXPECT_EQ(schedule_offset("a", "b", 1s), 387ms);
    // The period is cut to 1999 ms, not rounded up: 2000 ms would give 387, the remainder of 2387.
    EXPECT_EQ(schedule_offset("a", "b", 1999999999ns), 524ms);
    EXPECT_EQ(schedule_offset("a", "b", 3600s), 1682387ms);
    // The order of the texts matters; swapping them moves the offset.
    EXPECT_EQ(schedule_offset("b", "a", 60s), 22806ms);
    // A zero period is raised to the one-second minimum, so there is no division by zero and the
    // offset stays below 1000 ms.
    EXPECT_LT(schedule_offset("a", "b", 0s), 1000ms);
    EXPECT_EQ(period_ms(1500ms), 1500u);
    EXPECT_EQ(period_ms(500ms), 1000u);
}

// A valid browser test without secrets; each case below changes just the part it is about.
documents::MendrelAgentTest browser_test() {
    documents::MendrelAgentTest t;
    t.name = "checkout";
    t.timeout = "30s";
    t.browser = json::Json{{"startUrl", "http://127.0.0.1/"}};
    t.script = "app.goto('/')";
    t.script_hash = "abc";
    t.environment = "prod";
    t.params["who"] = "me";
    return t;
}

// Gives "ok" on success, so a case that unexpectedly succeeds fails its comparison instead of
// reading an error that is not there.
std::string failure(const Result<std::shared_ptr<const PreparedRun>, std::string>& r) {
    return r.ok() ? "ok" : r.error();
}

TEST(PrepareTestRun, EnginePartTimeoutAndSecrets) {
    runner::RunBounds limits;
    limits.max_actions = 7;
    std::map<std::string, std::string> delivered{{"db", "pw"}, {"a@vb", "x"}};

    auto t = browser_test();
    // Only the final version suffix is dropped: "a@vb@v3" is looked up as "a@vb". Cutting at the
    // first "@v" would look for "a", which was not delivered.
    t.secrets = {{"pass", "db@v2"}, {"other", "a@vb@v3"}};
    auto ok = prepare_test_run(t, "30s", 4, &delivered, "mon", limits);
    ASSERT_TRUE(ok.ok()) << failure(ok);
    const PreparedRun& run = *ok.value();
    EXPECT_FALSE(run.is_desktop());
    EXPECT_EQ(run.name, "checkout");
    EXPECT_EQ(run.monitor, "mon");
    EXPECT_EQ(run.revision, 4);
    EXPECT_EQ(run.timeout, 30s);
    EXPECT_EQ(run.bounds.max_actions, 7u);
    // Known secrets are keyed by the test's local names, not by the names they were delivered
    // under.
    EXPECT_EQ(run.secrets.known, (std::map<std::string, std::string>{{"other", "x"}, {"pass", "pw"}}));
    EXPECT_TRUE(run.secrets.withheld.empty());
    EXPECT_EQ(run.params["who"], "me");
    EXPECT_EQ(run.environment, "prod");

    // Without a table every secret is withheld, with no note.
    auto withheld = prepare_test_run(t, "30s", 0, nullptr, std::nullopt, limits);
    ASSERT_TRUE(withheld.ok());
    EXPECT_TRUE(withheld.value()->secrets.known.empty());
    EXPECT_EQ(withheld.value()->secrets.withheld.size(), 2u);
    EXPECT_FALSE(withheld.value()->secrets.withheld.at("pass").has_value());

    // The first local name in key order decides which secret is missing.
    std::map<std::string, std::string> none;
    // An empty table is not the same as no table: it makes a missing secret an error. "other"
    // sorts before "pass", so a@vb is named and not db.
    EXPECT_EQ(failure(prepare_test_run(t, "30s", 0, &none, std::nullopt, limits)),
              "secret a@vb was not delivered to this runner (its grant must select this host)");

    auto both = browser_test();
    // Even an empty object counts as a desktop part.
    both.desktop = json::Json::object();
    EXPECT_EQ(failure(prepare_test_run(both, "30s", 0, nullptr, std::nullopt, limits)),
              "a test has either browser or desktop");
    auto neither = browser_test();
    neither.browser.reset();
    EXPECT_EQ(failure(prepare_test_run(neither, "30s", 0, nullptr, std::nullopt, limits)),
              "a test has either browser or desktop");
    // The timeout is read first, whatever the engine parts are.
    const std::string bad_timeout = failure(prepare_test_run(both, "abc", 0, nullptr, std::nullopt, limits));
    // The failure comes from the "abc" argument, since the document's own timeout is still "30s".
    // The wording is left open; it only must not be the engine message.
    EXPECT_NE(bad_timeout, "ok");
    EXPECT_NE(bad_timeout, "a test has either browser or desktop");

    auto bad_browser = browser_test();
    bad_browser.browser = json::Json::array({1});
    EXPECT_TRUE(failure(prepare_test_run(bad_browser, "30s", 0, nullptr, std::nullopt, limits)).starts_with("browser: "));
    auto bad_desktop = browser_test();
    // Without this the test would hold both parts and not reach the desktop error alone.
    bad_desktop.browser.reset();
    bad_desktop.desktop = json::Json("x");
    EXPECT_TRUE(failure(prepare_test_run(bad_desktop, "30s", 0, nullptr, std::nullopt, limits)).starts_with("desktop: "));

    EXPECT_EQ(secret_ref_name("db"), "db");
    EXPECT_EQ(secret_ref_name("db@v2"), "db");
}

TEST(ResultJsonSize, JsonTextPlusEvidenceBytes) {
    runner::RunResult r;
    r.test = "t";
    const uint64_t bare = runner::run_result_json(test::masked(r)).size();
    EXPECT_EQ(result_json_size(test::masked(r)), bare);
    runner::Evidence a;
    a.part = "a";
    a.bytes = std::string(10, 'x');
    runner::Evidence b = a;
    b.part = "b";
    b.bytes = std::string(20, 'y');
    r.evidence = {a, b};
    // The JSON text is measured again because adding evidence may change it; the 10 and 20 raw
    // bytes then add 30.
    EXPECT_EQ(result_json_size(test::masked(r)), runner::run_result_json(test::masked(r)).size() + 30);
}

TEST(WaitCancelled, EndsOnceTheTokenFires) {
    boost::asio::io_context io;
    CancelToken already;
    already.cancel();
    auto first = boost::asio::co_spawn(io, wait_cancelled(already), boost::asio::use_future);
    io.run();
    // A zero wait only looks at the state, so an unfinished coroutine fails the test instead of
    // hanging it.
    EXPECT_EQ(first.wait_for(0s), std::future_status::ready);

    // run() leaves the context stopped once its work is done; without a restart the later poll()
    // and run() would return at once.
    io.restart();
    CancelToken later;
    auto second = boost::asio::co_spawn(io, wait_cancelled(later), boost::asio::use_future);
    // poll() takes the coroutine as far as its wait and returns, where run() could block before
    // cancel() is reached.
    io.poll();
    EXPECT_NE(second.wait_for(0s), std::future_status::ready);
    later.cancel();
    io.run();
    EXPECT_EQ(second.wait_for(0s), std::future_status::ready);
}

}  // namespace
}  // namespace mendrel::agent
