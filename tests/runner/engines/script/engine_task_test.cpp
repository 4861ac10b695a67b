// The engine task: uncaught errors, the cleanup hand-over, deadlines, stops
// and the engine's own limits.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/error.hpp"
#include "runner/engines/script/engine_task.hpp"
#include "script_harness.hpp"
#include "support/clock_steps.hpp"

using namespace mendrel;
using namespace mendrel::runner;
using namespace mendrel::runner::testing;
using json::Json;
using namespace std::chrono_literals;

// The end-of-script marker is a request too, so the empty list also shows that a script without a
// cleanup sends no hand-over.
TEST(ScriptTask, AnEmptyScriptEndsWithoutRequests) {
    auto run = run_script("");
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.requests.empty());
}

TEST(ScriptTask, UncaughtValuesAreDescribed) {
    struct Case {
        const char* script;
        ScriptError expected;
    };
    // The cut is measured in bytes of the whole text, 1024 of them. The prefix up to the opening
    // quote of the value takes 15 and the ellipsis 3 in UTF-8, which leaves 1024 - 15 - 3 = 1006
    // of the 5000 letters.
    const Case cases[] = {
        {"throw 'boom'", {"boom", 1}},
        {"throw 42", {"uncaught 42", 1}},
        {"throw 1.5", {"uncaught 1.5", 1}},
        {"throw undefined", {"uncaught undefined", 1}},
        {"throw null", {"uncaught null", 1}},
        {"throw true", {"uncaught true", 1}},
        {"throw { a: 1 }", {"uncaught {\"a\":1}", 1}},
        // A thrown value that is no Error keeps its line; an object's
        // message is used when it is a string.
        {"\n\nthrow 'later'", {"later", 3}},
        {"throw { message: 'm' }", {"m", 1}},
        {"throw { message: 5 }", {"uncaught {\"message\":5}", 1}},
        {"throw [1, 'x']", {"uncaught [1,\"x\"]", 1}},
        {"throw () => 1", {"uncaught () => 1", 1}},
        {"throw function f() {}", {"uncaught function f() {}", 1}},
        {"throw Symbol('s')", {"uncaught Symbol(s)", 1}},
        {"throw Symbol()", {"uncaught Symbol()", 1}},
        {"throw 10n", {"uncaught 10n", 1}},
        {"throw Promise.resolve(1)", {"uncaught {}", 1}},
        {"throw new Proxy({ a: 1 }, {})", {"uncaught {\"a\":1}", 1}},
        // A value that cannot be printed is told by its type.
        {"throw new Proxy({}, { get() { throw 1; }, ownKeys() { throw 1; } })", {"uncaught proxy", 1}},
        {"throw { toJSON() { throw 1; }, toString() { throw 2; } }", {"uncaught object", 1}},
        // A large value is cut as an error's text is.
        {"throw { a: 'x'.repeat(5000) }", {"uncaught {\"a\":\"" + std::string(1024 - 15 - 3, 'x') + "…", 1}},
        {"\n\n\n\n\n\nthrow new Error('x')", {"x", 7}},
        {"\n\n\n\n\n\nthrow new TypeError('x')", {"TypeError: x", 7}},
        {"var e = new RangeError('x'); e.name = ''; throw e", {"x", 1}},
        {"var e = new Error('x'); e.name = 'Custom'; throw e", {"Custom: x", 1}},
        {"function f() {\n  null.x;\n}\nf();", {"TypeError: null has no properties", 2}},
        {"\n\nlet = = 1;", {"SyntaxError: expected expression, got '='", 3}},
        // A promise job queued through a built-in never runs: the script's
        // end says so, with where it was queued.
        {"var P = this['Prom' + 'ise'];\nP.resolve(1)['th' + 'en'](function () { app.assert(false, 'x'); });",
         {kQueuedJobText, 2}},
    };
    for (const auto& c : cases) {
        auto run = run_script(c.script);
        // An ASSERT leaves the test at once, which is needed here: the next line dereferences the
        // optional, and that is undefined when it is empty.
        ASSERT_TRUE(run.result) << c.script;
        EXPECT_EQ(*run.result, c.expected) << c.script << " gave " << run.result->message;
    }
}

// At the script's end the task sends the marker request with the error as its notice, waits for
// the answer and then runs the registered functions. The error is thereby handed over, and what
// the task returns afterwards speaks for the cleanup.
TEST(ScriptTask, CleanupRunsAfterTheHandOverWithTheScriptsError) {
    auto run = run_script(
        "app.cleanup(function () { app.step('cleaning'); });\n"
        "app.step('main');\n"
        "\n"
        "\n"
        "throw new Error('main failed');");
    // The cleanup itself went well, so the result is empty although the script threw; the error is
    // found in the notice and the main outcome.
    EXPECT_FALSE(run.result);
    ASSERT_TRUE(run.notice);
    EXPECT_EQ(*run.notice, (Json{{"line", 5}, {"message", "main failed"}}));
    // Nothing failed the run before: the script's own error is the main
    // phase's failure.
    EXPECT_EQ(run.main_outcome, (PhaseOutcome{StepOutcome::Error, "script error: main failed"}));
    // The cleanup is registered on the first line but its step comes third, behind the marker. The
    // indices used below rest on this order.
    EXPECT_EQ(run.ops(), (std::vector<std::string>{"step", std::string(kEndOfScriptOp), "step"}));
    EXPECT_EQ(run.requests[2].args, Json::array({"cleaning"}));
    // The marker belongs to no statement of the script and so has no line; the error's line
    // travels inside the notice.
    EXPECT_EQ(run.requests[1].line, std::nullopt);
}

TEST(ScriptTask, ANormalEndSendsANullNotice) {
    auto run = run_script("app.cleanup(function () {});");
    EXPECT_FALSE(run.result);
    // Two kinds of empty meet here: a missing notice would mean that no marker was sent, while a
    // notice holding JSON null says that the script ended without an error.
    ASSERT_TRUE(run.notice);
    EXPECT_TRUE(run.notice->is_null());
}

TEST(ScriptTask, ANoticeOfAThrownTextCarriesItsLine) {
    auto run = run_script("app.cleanup(function () {});\nthrow 'plain';");
    ASSERT_TRUE(run.notice);
    EXPECT_EQ(*run.notice, (Json{{"line", 2}, {"message", "plain"}}));
    // The prefix is added when the outcome is built; the notice carries the bare text.
    EXPECT_EQ(run.main_outcome, (PhaseOutcome{StepOutcome::Error, "script error: plain"}));
}

TEST(ScriptTask, CleanupsRunLastFirstAndTheFirstFailureWins) {
    auto run = run_script(
        "app.cleanup(function () { print('A'); throw new Error('A failed'); });\n"
        "app.cleanup(function () { print('B'); throw new Error('B failed'); });\n"
        "app.cleanup(function () { print('C'); });");
    EXPECT_EQ(run.prints(), (std::vector<std::string>{"C", "B", "A"}));
    ASSERT_TRUE(run.result);
    EXPECT_EQ(*run.result, (ScriptError{"B failed", 2}));
}

// The cleanup may start only after the marker was answered with success. If it is refused, the
// hand-over did not happen, so the script's own error comes back as the result and is not lost.
TEST(ScriptTask, ARefusedHandOverSkipsTheCleanup) {
    runner::testing::RunOptions refused;
    refused.end_answer = ScriptReply::err("no cleanup now");
    auto run = run_script("app.cleanup(function () { print('cleaned'); });\nthrow new Error('own');", answer_null,
                          refused);
    EXPECT_TRUE(run.prints().empty());
    ASSERT_TRUE(run.result);
    EXPECT_EQ(*run.result, (ScriptError{"own", 2}));

    // No answer at all skips the cleanup as a refusal does. This script ended normally, so there
    // is no error to return.
    runner::testing::RunOptions dropped;
    dropped.end_answer = std::nullopt;
    run = run_script("app.cleanup(function () { print('cleaned'); });", answer_null, dropped);
    EXPECT_TRUE(run.prints().empty());
    EXPECT_FALSE(run.result);
}

// The budgets below count from the run's start on a frozen clock, which
// only the handlers move: the time the run waits for a script host (a
// process to start, long on a loaded machine) is no part of them.
TEST(ScriptTask, AnEndlessLoopEndsAtTheDeadline) {
    test::FrozenClock frozen;
    runner::testing::RunOptions options;
    options.budget = 2s;
    auto run = run_script("app.step('go');\nvar n = 0;\nfor (;;) { n++; }",
                          [](const ScriptRequest&) -> std::optional<ScriptReply> {
                              // Moving the clock by 3s puts it past the 2s budget before app.step
                              // returns, so the loop starts with the deadline already gone and the
                              // test need not wait in real time.
                              Clock::advance(3s);
                              return ScriptReply::ok(nullptr);
                          },
                          options);
    ASSERT_TRUE(run.result);
    // Where the engine stopped the loop is the engine's guess at a line.
    EXPECT_EQ(run.result->message, "interrupted");
    EXPECT_TRUE(run.result->line);
    // The reason for the stop is kept in the run's control, apart from the script's result, which
    // just says that it was interrupted.
    auto failure = run.control->failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, (RunFailure{"timeout: the run did not finish within 2s", std::nullopt, false,
                                    RunOutcome::Failed}));
}

TEST(ScriptTask, AnEndlessCleanupEndsAtTheCleanupDeadline) {
    test::FrozenClock frozen;
    runner::testing::RunOptions options;
    options.budget = 2s;
    options.cleanup_budget = 5s;
    // The main script also overruns: its timeout travels in the notice's
    // interruption, and the cleanup still runs under its own budget.
    auto run = run_script(
        "app.cleanup(function () {\n  app.step('cleanup');\n  for (var i = 0; ; i++) {}\n});\napp.step('main');\nfor (var n = 0; ; n++) {}",
        [](const ScriptRequest&) -> std::optional<ScriptReply> {
            // One step's 6s outruns either budget: the 2s of the main script when it calls
            // app.step, and the 5s of the cleanup when its function does.
            Clock::advance(6s);
            return ScriptReply::ok(nullptr);
        },
        options);
    ASSERT_TRUE(run.main_outcome);
    // The timeout recorded in the control outranks the notice: otherwise the outcome would be a
    // script error with the text interrupted.
    EXPECT_EQ(run.main_outcome->message, "timeout: the run did not finish within 2s");
    ASSERT_TRUE(run.notice);
    EXPECT_EQ(run.notice->at("message"), "interrupted");
    EXPECT_TRUE(run.notice->at("line").is_number());
    EXPECT_EQ(run.ops(), (std::vector<std::string>{"step", std::string(kEndOfScriptOp), "step"}));
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->message, "interrupted");
    auto failure = run.control->failure();
    ASSERT_TRUE(failure);
    // The control now holds the cleanup's own timeout. The main script's has moved to the main
    // outcome and must not hide this one.
    EXPECT_EQ(failure->message, "timeout: the cleanup did not finish within 5s");
}

TEST(ScriptTask, AStopRequestInterruptsUncatchably) {
    runner::testing::RunOptions options;
    // The control is made before the run so that the handler can record a failure in it while the
    // script is going. Its 30s keep a timeout from being the likely cause of the stop.
    options.control = RunControl::make(30s);
    auto control = options.control;
    auto run = run_script("app.step('go');\ntry { for (var n = 0; ; n++) {} } catch (e) { print('caught'); }\nprint('after');",
                          [&](const ScriptRequest& r) -> std::optional<ScriptReply> {
                              // Recording a failure is what asks the run to stop. It happens in
                              // the answer to app.step, so the endless loop after it is what gets
                              // interrupted.
                              if (r.op == "step")
                                  control->record_failure(RunFailure{"bounds: too many actions", 1, false,
                                                                     RunOutcome::Error});
                              return ScriptReply::ok(nullptr);
                          },
                          options);
    // Could the script catch the interrupt, it would print caught and then go on to after. An
    // empty list rules out both.
    EXPECT_TRUE(run.prints().empty());
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->message, "interrupted");
    // The interrupt that follows does not replace the failure that caused it.
    EXPECT_EQ(control->failure()->message, "bounds: too many actions");
}

TEST(ScriptTask, AWaitingCallEndsByTheRunNotByTheInterrupt) {
    test::FrozenClock frozen;
    runner::testing::RunOptions options;
    options.budget = 1s;
    auto run = run_script(
        "try { app.waitFor('#slow'); } catch (e) { print(e.message); }\nfor (var n = 0; ; n++) {}",
        [&](const ScriptRequest& r) -> std::optional<ScriptReply> {
            // A print is answered without moving the clock, so the deadline passes in the waitFor
            // call and nowhere else.
            if (r.op == "print") return ScriptReply::ok(nullptr);
            // The deadline passes while the script waits in the call; the
            // operation finds it and the run answers.
            Clock::advance(2s);
            return ScriptReply::err("the run has ended");
        },
        options);
    // The call came back with the run's answer; the deadline had passed, so
    // the script stops at the watchdog's next check.
    ASSERT_FALSE(run.requests.empty());
    // Just the first request is checked. Whether the caught message is still printed depends on
    // when the watchdog looks next, so the test leaves that open.
    EXPECT_EQ(run.requests.front().op, "waitFor");
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.result->message, "interrupted");
    EXPECT_EQ(run.control->failure()->message, "timeout: the run did not finish within 1s");
}

TEST(ScriptTask, RunawayMemoryAndRecursionEndTheRunAndLeaveTheAgentHealthy) {
    struct Case {
        const char* script;
        const char* message;
    };
    // Appending the array's length makes each string a different one, so none can be shared. In
    // the recursion the addition after the call keeps every frame in use. Running out of memory
    // gives a bare text, while too deep a recursion is an ordinary error with its name in front.
    const Case cases[] = {
        {"var a = [];\nfor (;;) a.push('x'.repeat(1000) + a.length);", "out of memory"},
        {"var a = [];\nfor (;;) a.push({ n: a.length, m: [a.length] });", "out of memory"},
        // Integers allocate nothing: only the array's own buffer grows.
        {"var a = [];\nfor (var i = 0; i < 1e8; i++) a.push(i);", "out of memory"},
        {"function f(n) { return f(n + 1) + 1; }\nf(0);", "InternalError: too much recursion"},
    };
    for (const auto& c : cases) {
        auto run = run_script(c.script);
        ASSERT_TRUE(run.result) << c.script;
        EXPECT_EQ(run.result->message, c.message) << c.script;
        // A second script follows each runaway one: it must get an answer to a request and report
        // its own error, which shows that the failure before it left nothing broken behind.
        auto next = run_script("app.step('still fine'); throw new Error('done');");
        ASSERT_TRUE(next.result);
        EXPECT_EQ(*next.result, (ScriptError{"done", 1}));
    }
}

TEST(ScriptTask, ContextsRunSideBySide) {
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes its own slot and the vector never grows,
    // so no lock is needed.
    std::vector<std::optional<ScriptError>> results(4);
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes it while the threads run; what
        // is captured by reference lives until after the joins.
        threads.emplace_back([&, i] {
            auto run = run_script("var s = 0; for (var k = 0; k < 100000; k++) s += k;\nthrow new Error(String(s + " +
                                  std::to_string(i) + "));");
            results[i] = run.result;
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(results[i]);
        // The sum of 0 to 99999 is 100000 * 99999 / 2 = 4999950000, too large for 32 bits. Adding
        // the thread's number gives each script a different answer, so results swapped between
        // contexts would show.
        EXPECT_EQ(results[i]->message, std::to_string(4999950000LL + i));
    }
}

// The script blocks a thread of the pool while it waits for a reply, and the replies come from the
// coroutine on the io_context. On one shared thread the two would wait for each other.
TEST(ScriptTask, RunsOnTheBlockingPoolWhileTheRunReceives) {
    boost::asio::thread_pool pool(2);
    boost::asio::io_context io;
    auto control = RunControl::make(30s);
    auto handover = handover_run(control, 30s);
    auto [sender, receiver] = make_request_channel();
    std::vector<std::string> ops;
    std::optional<ScriptError> result;
    // A receive waiting on a channel is no work of the io_context: keep it
    // running until the channel has closed.
    auto work = boost::asio::make_work_guard(io);
    // The lambda is passed uncalled, so that co_spawn keeps it until the coroutine ends: the
    // captures, the moved sender among them, live in the lambda and not in the coroutine's frame.
    boost::asio::co_spawn(
        io,
        [&, sender = std::move(sender)]() mutable -> boost::asio::awaitable<void> {
            result = co_await spawn_script_task(pool, "app.step('a');\napp.cleanup(function () { print('c'); });\n"
                                                      "throw new Error('x');",
                                                "{}", std::move(sender), control);
        },
        boost::asio::detached);
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            // Receiving yields nothing once the channel has closed, which ends the loop. That is
            // why the sender is moved into the task and not kept here.
            while (auto request = co_await receiver.receive()) {
                ops.push_back(request->op);
                if (request->op == kEndOfScriptOp) {
                    // The run must have changed to its cleanup phase before the reply goes out,
                    // because the reply is what lets the script start its cleanup functions.
                    co_await cleanup_transition(*handover, *request);
                    request->reply.send(ScriptReply::ok(nullptr));
                } else
                    request->reply.send(ScriptReply::ok(nullptr));
            }
            // Without this the guard would keep io.run() from returning after both coroutines are
            // done.
            work.reset();
        },
        boost::asio::detached);
    io.run();
    pool.join();
    EXPECT_EQ(ops, (std::vector<std::string>{"step", std::string(kEndOfScriptOp), "print"}));
    EXPECT_FALSE(result);
}

// Reads the marker's arguments into the main phase's outcome and opens the cleanup phase. No
// argument and a null one both mean that the script passed; anything else counts as an error,
// however malformed.
TEST(CleanupHandOver, ReadsTheNoticeOfTheScriptsError) {
    struct Case {
        std::vector<Json> args;
        std::optional<PhaseOutcome> main;
        std::optional<uint32_t> line;
    };
    const std::optional<PhaseOutcome> passed = PhaseOutcome{StepOutcome::Passed, std::nullopt};
    const PhaseOutcome m{StepOutcome::Error, "script error: m"};
    const PhaseOutcome empty{StepOutcome::Error, "script error: "};
    // A line is taken when it fits an unsigned 32-bit number. 4294967296 is one above the largest,
    // 4294967295, and is dropped, not wrapped to 0; -1 and 2.5 go the same way. The message is
    // kept in each of these rows.
    const Case cases[] = {
        {{}, passed, std::nullopt},
        {{nullptr}, passed, std::nullopt},
        {{Json{{"message", "m"}, {"line", 3}}}, m, 3},
        {{Json{{"message", "m"}, {"line", nullptr}}}, m, std::nullopt},
        {{Json{{"message", "m"}, {"line", 4294967296ull}}}, m, std::nullopt},
        {{Json{{"message", "m"}, {"line", -1}}}, m, std::nullopt},
        {{Json{{"message", "m"}, {"line", 2.5}}}, m, std::nullopt},
        // A malformed marker still ends the main phase: the message is empty.
        {{Json{{"line", 3}}}, empty, 3},
        {{Json{{"message", 7}}}, empty, std::nullopt},
        {{Json(5)}, empty, std::nullopt},
    };
    for (const auto& c : cases) {
        // hand_over changes both the control and the run, so every row needs fresh ones.
        auto control = RunControl::make(30s);
        auto run = handover_run(control, 5s);
        auto [reply, answer] = OneShot<ScriptReply>::make();
        ScriptRequest request{std::move(reply), std::string(kEndOfScriptOp), c.args, std::nullopt};
        hand_over(*run, request);
        EXPECT_EQ(run->main_outcome, c.main) << Json(c.args);
        EXPECT_TRUE(control->in_cleanup());
        // A stop still pending here would interrupt the cleanup before it did anything.
        EXPECT_FALSE(control->stop_requested());
        // Does not wait, so hand_over must have answered before it returned. This differs from
        // cleanup_transition above, after which the caller sends the reply.
        auto got = answer.try_receive();
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->value.is_null());
        // The main phase's step carries the error and its line; then the
        // cleanup step is open, empty and replaceable.
        ASSERT_FALSE(run->steps.empty());
        if (c.main && c.main->outcome != StepOutcome::Passed) {
            ASSERT_EQ(run->steps.size(), 2u);
            EXPECT_EQ(run->steps[0].name, "start");
            EXPECT_EQ(run->steps[0].error, c.main->message);
            EXPECT_EQ(run->steps[0].line, c.line);
        }
        EXPECT_EQ(run->steps.back().name, "cleanup");
        EXPECT_TRUE(run->step_open);
        EXPECT_TRUE(run->step_replaceable);
        EXPECT_EQ(run->actions, 0u);
    }
    // A failure recorded during the main phase wins over the script's error,
    // and the cleanup phase starts without it.
    auto control = RunControl::make(30s);
    control->record_failure(RunFailure{"assertion failed", 2, false, RunOutcome::Failed});
    auto run = handover_run(control, 5s);
    // Set to 7 so that the zero checked below must come from the hand-over's reset.
    run->actions = 7;
    auto [reply, answer] = OneShot<ScriptReply>::make();
    ScriptRequest request{std::move(reply), std::string(kEndOfScriptOp), {Json{{"message", "m"}, {"line", 9}}},
                          std::nullopt};
    hand_over(*run, request);
    EXPECT_EQ(run->main_outcome, (PhaseOutcome{StepOutcome::Failed, "assertion failed"}));
    // The failure has been moved into the main outcome and cleared from the control, which leaves
    // the cleanup free to record one of its own.
    EXPECT_FALSE(control->failure());
    EXPECT_EQ(run->actions, 0u);
    // Soft failures decide when nothing else does.
    auto soft_control = RunControl::make(30s);
    auto soft = handover_run(soft_control, 5s);
    soft->soft_failures.push_back(SoftFailure{"total is 3", 4, "cart"});
    auto [reply2, answer2] = OneShot<ScriptReply>::make();
    // The null notice reports a script without an error and the control holds no failure, so the
    // soft failure is what turns the outcome from passed to failed.
    ScriptRequest marker{std::move(reply2), std::string(kEndOfScriptOp), {nullptr}, std::nullopt};
    hand_over(*soft, marker);
    EXPECT_EQ(soft->main_outcome, (PhaseOutcome{StepOutcome::Failed, "soft assertion failed: total is 3"}));
}

TEST(EngineContext, AThreadHoldsOneContextAtATime) {
    // This context stays alive to the end of the test, so everything below happens on a thread
    // that is already taken.
    EngineContext first(EngineOptions{});
    EXPECT_THROW(EngineContext second(EngineOptions{}), Error);
    // The checker and the task move to a thread of their own instead.
    std::optional<ScriptError> result;
    auto [sender, receiver] = make_request_channel();
    // The script just throws and sends no request, so nobody has to serve the channel. With a call
    // to app in it this would no longer hold.
    receiver.close();
    result = run_script_task("throw new Error('inner')", "{}", std::move(sender), RunControl::make(30s));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->message, "inner");
    // The outer context must still evaluate after another one has come and gone beside it.
    auto ok = first.eval("6 * 7", EvalOptions{});
    EXPECT_TRUE(ok.ok());
}
