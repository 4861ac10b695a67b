// Runs through the run entry with the real script engine on the desktop
// engine's scripted worker: outcomes and messages of every way a run ends,
// refusals before the start, the session's opening and end, and the
// desktop's report.

#include <future>

#include <gtest/gtest.h>

#include "core/handler_watch.hpp"

#include "runner/orchestration/run_session.hpp"
#include "runner/vocabulary/result/missing_evidence.hpp"
#include "runner/orchestration/run_entry_support.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

struct StepSeen {
    std::string name;
    StepOutcome result;
    std::optional<std::string> error;
    std::optional<uint32_t> line;
    bool operator==(const StepSeen&) const = default;
};

std::vector<StepSeen> steps_of(const RunResult& r) {
    std::vector<StepSeen> out;
    for (const auto& s : r.steps) out.push_back(StepSeen{s.name, s.result, s.error, s.line});
    return out;
}

class RunEntry : public ::testing::Test {
protected:
    void SetUp() override { Clock::use_test_time(); }
    // A run whose worker answers `state` as active and `close` with no
    // interruptions.
    RunResult run_script(const std::string& script, std::shared_ptr<RunOptions> options = std::make_shared<RunOptions>()) {
        d.worker->answer(test::desktop_state_answer());
        d.worker->answer(test::watched_answer({}));
        return d.run(test::DesktopEntry::test(script), std::move(options));
    }
    test::DesktopEntry d;
};

TEST_F(RunEntry, OutcomesAndMessagesOfTheScriptsEnd) {
    struct Case {
        const char* name;
        std::string script;
        RunOutcome result;
        std::optional<std::string> message;
        std::vector<StepSeen> steps;
    };
    const auto P = StepOutcome::Passed;
    const auto F = StepOutcome::Failed;
    const auto E = StepOutcome::Error;
    const auto N = StepOutcome::NotRun;
    const Case cases[] = {
        {"pass", "app.step('a');\nprint('hi');\napp.step('b');", RunOutcome::Passed, std::nullopt,
         {{"a", P, {}, {}}, {"b", P, {}, {}}}},
        {"assert", "app.step('a');\napp.assert(false, 'nope');\napp.step('b');", RunOutcome::Failed, "nope",
         {{"a", F, "nope", 2}, {"b", N, {}, {}}}},
        {"uncaught error with its line", "app.step('a');\n\nthrow new Error('boom');", RunOutcome::Error,
         "script error: boom", {{"a", E, "script error: boom", 3}}},
        {"one soft failure", "app.step('a');\napp.softAssert(false, 'x');", RunOutcome::Failed,
         "soft assertion failed: x", {{"a", F, "soft assertion failed: x", 2}}},
        {"two soft failures",
         "app.step('a');\napp.softAssert(false, 'x');\napp.step('b');\napp.softAssert(1 > 2, 'y');",
         RunOutcome::Failed, "2 soft assertions failed: [a line 2] x; [b line 4] y",
         {{"a", P, {}, {}}, {"b", F, "2 soft assertions failed: [a line 2] x; [b line 4] y", 2}}},
        {"body throws, cleanup passes",
         "app.cleanup(function () { print('c'); });\napp.step('a');\nthrow new Error('boom');", RunOutcome::Error,
         "script error: boom", {{"a", E, "script error: boom", 3}, {"cleanup", P, {}, {}}}},
        {"a failed call wins over the thrown error",
         "app.cleanup(function () {});\napp.step('a');\ntry { app.assert(false, 'first'); } finally { throw new Error('later'); }",
         RunOutcome::Failed, "first", {{"a", F, "first", 3}, {"cleanup", P, {}, {}}}},
        {"body passes, cleanup throws",
         "app.cleanup(function () {\n  throw new Error('c');\n});\napp.step('a');", RunOutcome::Error,
         "cleanup failed: script error: c", {{"a", P, {}, {}}, {"cleanup", E, "script error: c", 2}}},
        {"body fails, cleanup throws",
         "app.cleanup(function () {\n  throw new Error('c');\n});\napp.step('a');\napp.assert(false, 'nope');",
         RunOutcome::Failed, "nope", {{"a", F, "nope", 5}, {"cleanup", E, "script error: c", 2}}},
        // A soft failure of the cleanup fails a passed run as one of the
        // script does; each phase tells its own.
        {"body passes, a cleanup soft assertion fails",
         "app.cleanup(function () {\n  app.softAssert(false, 'c');\n});\napp.step('a');", RunOutcome::Failed,
         "soft assertion failed: c", {{"a", P, {}, {}}, {"cleanup", F, "soft assertion failed: c", 2}}},
        {"soft assertions fail in both phases",
         "app.cleanup(function () {\n  app.softAssert(false, 'c');\n});\napp.step('a');\napp.softAssert(false, 'm');",
         RunOutcome::Failed, "soft assertion failed: m",
         {{"a", F, "soft assertion failed: m", 5}, {"cleanup", F, "soft assertion failed: c", 2}}},
        // The cleanup's step is named apart from the declared one, which it
        // answers: it ran, and is not listed as not run.
        {"a cleanup step replaces the phase's own",
         "app.cleanup(function () { app.step('tidy'); print('t'); });\napp.step('a');", RunOutcome::Passed,
         std::nullopt, {{"a", P, {}, {}}, {"cleanup: tidy", P, {}, {}}}},
        // A step needs a name: none, an empty one or one that is no text
        // fails on the step that was open, and is no step of its own.
        {"a step without a name", "app.step('a');\napp.step();\napp.step('b');", RunOutcome::Error,
         "step: a step needs a name", {{"a", E, "step: a step needs a name", 2}, {"b", N, {}, {}}}},
        {"a step with an empty name", "app.step('a');\napp.step('');\napp.step('b');", RunOutcome::Error,
         "step: a step needs a name", {{"a", E, "step: a step needs a name", 2}, {"b", N, {}, {}}}},
        {"a step named by an object", "app.step('a');\napp.step({ name: 'x' });", RunOutcome::Error,
         "step: a step needs a name", {{"a", E, "step: a step needs a name", 2}}},
        {"a first step without a name", "app.step('');\napp.step('b');", RunOutcome::Error,
         "step: a step needs a name", {{"start", E, "step: a step needs a name", 1}, {"b", N, {}, {}}}},
        {"a step declared twice and reached once", "app.step('a');\nif (false) app.step('a');", RunOutcome::Passed,
         std::nullopt, {{"a", P, {}, {}}, {"a", N, {}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d.worker = std::make_shared<test::FakeWorker>();
        auto r = run_script(c.script);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(steps_of(r), c.steps);
    }
}

TEST_F(RunEntry, AStopAfterAStepPassesWithItsMessage) {
    auto options = std::make_shared<RunOptions>();
    options->stop_after_step = "a";
    auto r = run_script("app.step('a');\napp.step('b');\napp.step('c');", options);
    EXPECT_EQ(r.result, RunOutcome::Passed);
    EXPECT_EQ(r.message, "stopped after step a");
    EXPECT_EQ(steps_of(r), (std::vector<StepSeen>{{"a", StepOutcome::Passed, {}, {}},
                                                  {"b", StepOutcome::NotRun, {}, {}},
                                                  {"c", StepOutcome::NotRun, {}, {}}}));
}

// A requested stop is no failure, and never hides one recorded before it:
// the soft failures before the stop fail the run as they would without it.
// A cleanup's step is asked for by the name the script gave it, and the
// cleanup stops after it as the script's body would: its later step is
// listed after it, by the name it would have run under.
TEST_F(RunEntry, ARequestedStopNeverHidesAFailureAndReachesTheCleanupsSteps) {
    struct Case {
        const char* name;
        const char* stop;
        std::string script;
        RunOutcome result;
        std::optional<std::string> message;
        std::vector<StepSeen> steps;
        std::string printed;
    };
    const auto P = StepOutcome::Passed;
    const auto F = StepOutcome::Failed;
    const auto N = StepOutcome::NotRun;
    const std::string cleanup_steps =
        "app.cleanup(function () {\n  app.step('back');\n  print('in back');\n  app.step('after');\n  "
        "print('in after');\n});\napp.step('one');\nprint('in one');";
    const Case cases[] = {
        {"a soft failure before the stop", "one", "app.step('one');\napp.softAssert(false, 'soft in one');\napp.step('two');",
         RunOutcome::Failed, "soft assertion failed: soft in one",
         {{"one", F, "soft assertion failed: soft in one", 2}, {"two", N, {}, {}}}, ""},
        {"a soft failure before the stop, with a cleanup", "one",
         "app.cleanup(function () { print('c'); });\napp.step('one');\napp.softAssert(false, 's');\napp.step('two');",
         RunOutcome::Failed, "soft assertion failed: s",
         {{"one", F, "soft assertion failed: s", 3}, {"two", N, {}, {}}, {"cleanup", P, {}, {}}}, "c\n"},
        {"the cleanup stops after its step", "back", cleanup_steps, RunOutcome::Passed,
         "stopped after step cleanup: back",
         {{"one", P, {}, {}}, {"cleanup: back", P, {}, {}}, {"cleanup: after", N, {}, {}}}, "in one\nin back\n"},
        {"a soft failure of the cleanup before its stop", "back",
         "app.cleanup(function () {\n  app.step('back');\n  app.softAssert(false, 'c');\n  app.step('after');\n});"
         "\napp.step('one');",
         RunOutcome::Failed, "soft assertion failed: c",
         {{"one", P, {}, {}}, {"cleanup: back", F, "soft assertion failed: c", 3}, {"cleanup: after", N, {}, {}}},
         ""},
        // The listed name is not the one the script gave the step.
        {"a cleanup step by its listed name", "cleanup: back", cleanup_steps, RunOutcome::Error,
         "step cleanup: back never ran",
         {{"one", P, {}, {}}, {"cleanup: back", P, {}, {}}, {"cleanup: after", P, {}, {}}},
         "in one\nin back\nin after\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        d.worker = std::make_shared<test::FakeWorker>();
        auto options = std::make_shared<RunOptions>();
        options->stop_after_step = c.stop;
        auto r = run_script(c.script, options);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(steps_of(r), c.steps);
        // What the script printed; a run that did not pass also tells the
        // desktop it ran on after it.
        std::string printed = r.output.value_or("");
        printed.erase(std::min(printed.size(), printed.find("desktop: session ")));
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(r.soft_failures.empty(), c.result != RunOutcome::Failed);
    }
}

TEST_F(RunEntry, AScriptLoopingForeverEndsAtTheRunsDeadline) {
    auto in = test::DesktopEntry::inputs("app.step('spin');\nprint('go');\nfor (;;) {}");
    in.timeout = 2s;  // shorter than the bounds' 600 s
    auto t = test::built_test(std::move(in));
    d.live->on_output = [](const std::string&) { Clock::advance(3s); };
    d.worker->answer(test::desktop_state_answer());
    d.worker->answer(test::watched_answer({}));
    auto r = d.run(t);
    EXPECT_EQ(r.result, RunOutcome::Failed);
    EXPECT_EQ(r.message, "timeout: the run did not finish within 2s");
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].error, r.message);
}

// An engine that comes to the end of its script only after the main
// phase's bound (its thread kept from the processor: here the clock moves
// past the bound at once) still runs the script's cleanup, in the
// cleanup's own time.
TEST_F(RunEntry, AnEngineLatePastTheMainPhasesEndStillRunsTheCleanup) {
    auto in = test::DesktopEntry::inputs(
        "app.cleanup(function () { print('tidied'); });\napp.step('spin');\nprint('go');\nfor (;;) {}");
    in.timeout = 2s;
    auto t = test::built_test(std::move(in));
    bool advanced = false;
    d.live->on_output = [&advanced](const std::string&) {
        // Past the deadline and the overrun of the main phase together.
        if (!std::exchange(advanced, true)) Clock::advance(10s);
    };
    d.worker->answer(test::desktop_state_answer());
    d.worker->answer(test::watched_answer({}));
    auto r = d.run(t);
    EXPECT_EQ(r.result, RunOutcome::Failed);
    EXPECT_EQ(r.message, "timeout: the run did not finish within 2s");
    ASSERT_TRUE(r.output);
    EXPECT_TRUE(r.output->starts_with("go\ntidied\n")) << *r.output;
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[0].name, "spin");
    EXPECT_EQ(r.steps[0].error, r.message);
    EXPECT_EQ(r.steps[1].name, "cleanup");
    EXPECT_EQ(r.steps[1].result, StepOutcome::Passed);
}

// A main phase that failed on a browser found not answering (the run's
// question to its browser, here given by the test): the run ends as a
// whole within its end bound. The question is given until the run's wait
// bound, the abort after it adds nothing to the end, and the cleanup does
// not run: its step is the browser's error, not a step skipped.
TEST_F(RunEntry, ABrowserFoundNotAnsweringAtTheCleanupEndsTheRunWithinItsBound) {
    // The clock moves only as the script and the question move it.
    test::FrozenClock frozen;
    auto in = test::DesktopEntry::inputs(
        "app.cleanup(function () { print('tidied'); });\napp.step('spin');\nprint('go');\nfor (;;) {}");
    in.timeout = 30s;
    auto t = test::built_test(std::move(in));
    const auto started = Clock::now();
    // The script loops until the run's deadline.
    d.live->on_output = [](const std::string& text) {
        if (text == "go") Clock::advance(30s);
    };
    std::vector<Clock::duration> asked_until;
    RunSetupServices services;
    services.browser_not_answering = [&asked_until, started](Clock::time_point bound) -> boost::asio::awaitable<bool> {
        asked_until.push_back(bound - started);
        // The question uses all it was given.
        Clock::advance(bound - Clock::now());
        co_return true;
    };
    d.worker->answer(test::desktop_state_answer());
    d.worker->answer(test::watched_answer({}));
    auto options = std::make_shared<RunOptions>();
    options->live = d.live;
    auto r = d.rt.run(run_test_entry(d.engine(), t, options, std::move(services))).take();

    EXPECT_EQ(asked_until, (std::vector<Clock::duration>{30s + kRunOverrun - kEndReserve}));
    EXPECT_LE(r.duration_ms, std::chrono::milliseconds(30s + kRunOverrun).count());
    EXPECT_EQ(r.result, RunOutcome::Failed);
    EXPECT_EQ(r.message, "timeout: the run did not finish within 30s");
    EXPECT_EQ(steps_of(r), (std::vector<StepSeen>{
                               {"spin", StepOutcome::Failed, "timeout: the run did not finish within 30s", {}},
                               {"cleanup", StepOutcome::Error, "browser: the browser is not answering", {}},
                           }));
    // The cleanup's functions never ran.
    ASSERT_TRUE(r.output);
    EXPECT_TRUE(r.output->starts_with("go\n")) << *r.output;
    EXPECT_EQ(r.output->find("tidied"), std::string::npos) << *r.output;
}

// The evidence of a script's last step, taken after the script ended in
// time, is bounded by the run's end: what it could not take by then is
// listed as missing, with why, and the run keeps its outcome.
TEST_F(RunEntry, TheLastStepsEvidencePastTheDeadlineLeavesAFinishedScriptPassed) {
    struct Misses : MissingEvidenceSink {
        std::vector<MissingEvidence> items;
        void put(const Evidence&) noexcept override {}
        void missing(MissingEvidence item) noexcept override { items.push_back(std::move(item)); }
        void steps_moved(const std::vector<uint64_t>&) noexcept override {}
    };
    test::FrozenClock frozen;
    auto in = test::DesktopEntry::inputs("app.step('read');\nprint('read');");
    in.timeout = 21s;
    in.evidence = documents::EvidenceMode::always;
    auto t = test::built_test(std::move(in));
    // The script's last call ends at 18 s of its 21.
    d.live->on_output = [](const std::string&) { Clock::advance(18s); };
    // The screen does not answer: the screenshot waits until the run's wait
    // bound, and the snapshot after it finds no time left.
    const auto wait_bound = Clock::now() + 21s + kRunOverrun - kEndReserve;
    d.worker->on_call = [this, wait_bound](const desktop::Op& op) {
        const bool capture = op.word() == "screenshot" || op.word() == "snapshot";
        d.worker->hang = capture;
        if (op.word() == "screenshot") Clock::advance(wait_bound - Clock::now());
    };
    d.worker->answer(test::desktop_state_answer());
    d.worker->answer(test::watched_answer({}));
    auto options = std::make_shared<RunOptions>();
    auto misses = std::make_shared<Misses>();
    options->evidence_sink = misses;
    auto r = d.run(t, options);

    EXPECT_EQ(r.result, RunOutcome::Passed);
    EXPECT_EQ(r.message, std::nullopt);
    EXPECT_EQ(steps_of(r), (std::vector<StepSeen>{{"read", StepOutcome::Passed, {}, {}}}));
    EXPECT_LE(r.duration_ms, std::chrono::milliseconds(21s + kRunOverrun).count());
    std::vector<std::pair<EvidenceKind, std::string>> missing;
    for (const auto& m : misses->items) missing.emplace_back(m.kind, m.reason.str());
    EXPECT_EQ(missing, (std::vector<std::pair<EvidenceKind, std::string>>{
                           {EvidenceKind::Screenshot, "not taken within 4s: the run's end came first"},
                           {EvidenceKind::Snapshot, "not taken: the run's time was up"},
                       }));
}

TEST_F(RunEntry, TheBoundsTimeoutCapsTheTestsOwn) {
    auto in = test::DesktopEntry::inputs("print('go');\nfor (;;) {}");
    in.timeout = 20min;
    in.bounds.timeout = 3s;
    auto t = test::built_test(std::move(in));
    d.live->on_output = [](const std::string&) { Clock::advance(4s); };
    d.worker->answer(test::desktop_state_answer());
    d.worker->answer(test::watched_answer({}));
    EXPECT_EQ(d.run(t).message, "timeout: the run did not finish within 3s");
}

TEST_F(RunEntry, ACancellationDuringTheRunIsRecordedOnce) {
    auto options = std::make_shared<RunOptions>();
    options->cancel = std::make_shared<CancelSignal>();
    d.live->on_output = [cancel = options->cancel](const std::string&) { cancel->cancel(); };
    auto r = run_script("app.step('a');\nprint('now');\nfor (;;) {}", options);
    EXPECT_EQ(r.result, RunOutcome::Error);
    EXPECT_EQ(r.message, "cancelled");
    EXPECT_EQ(d.starts.size(), 1u);
}

TEST_F(RunEntry, RefusalsBeforeTheStartOpenNothing) {
    auto cancelled = std::make_shared<RunOptions>();
    cancelled->cancel = std::make_shared<CancelSignal>();
    cancelled->cancel->cancel();

    // Script findings come first, even for a cancelled run.
    auto r = d.run(test::DesktopEntry::test("app.step('a'); setTimeout(function () {}, 1);"), cancelled);
    EXPECT_EQ(r.result, RunOutcome::Error);
    ASSERT_TRUE(r.message);
    EXPECT_TRUE(r.message->starts_with("script check: ")) << *r.message;
    EXPECT_EQ(r.duration_ms, 0u);
    EXPECT_TRUE(r.steps.empty());

    r = d.run(test::DesktopEntry::test("app.step('a');"), cancelled);
    EXPECT_EQ(r.message, "cancelled before it started");
    EXPECT_EQ(r.result, RunOutcome::Error);

    // A desktop test on the browser engine.
    r = d.rt.run(run_test_entry(RunEngine{ContextBrowser{}}, test::DesktopEntry::test("app.step('a');"),
                                std::make_shared<RunOptions>())).take();
    EXPECT_EQ(r.message, "runner: the test's target does not match the engine");
    EXPECT_EQ(r.duration_ms, 0u);
    EXPECT_TRUE(d.worker->sent().empty());
    EXPECT_TRUE(d.starts.empty());

    // The live view heard of each run with a live view from its start to
    // its end, and nothing was attached.
    auto frames = d.live->frame();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0], "start_run");
    EXPECT_TRUE(frames[1].starts_with("finish error script check: ")) << frames[1];
    EXPECT_EQ(frames[3], "finish error cancelled before it started");
}

TEST_F(RunEntry, TheLiveViewHearsTheRunFromStartToEnd) {
    auto r = run_script("app.step('a');");
    EXPECT_EQ(d.live->run_id, r.run_id);
    EXPECT_EQ(d.live->started_at, r.started_at);
    EXPECT_EQ(d.live->frame(), (std::vector<std::string>{"start_run", "attach", "detach", "finish passed -"}));
    EXPECT_EQ(d.live->calls.back(), "finish passed -");
    EXPECT_EQ(d.live->calls[d.live->calls.size() - 2], "steps 1");
}

TEST_F(RunEntry, ARunBuildsItsTableOfSecretsOnceAndEveryPhaseMasksWithIt) {
    // The script knows the value here: what it writes is masked all the same.
    auto in = test::DesktopEntry::inputs("app.step('s Qz7xK9pW2mVb4tRn'); print('Qz7xK9pW2mVb4tRn');"
                                         "throw new Error('Qz7xK9pW2mVb4tRn');");
    in.secrets = TestSecrets{{{"pw", "Qz7xK9pW2mVb4tRn"}}, {}};
    auto t = test::built_test(std::move(in));
    d.worker->answer(test::desktop_state_answer());
    d.worker->answer(test::watched_answer({}));
    const size_t before = secrets_tables_built_for_testing();
    clear_held_reports_for_testing();
    auto r = d.run(t);
    EXPECT_EQ(secrets_tables_built_for_testing() - before, 1u);
    // Off the runtime's threads.
    const auto on_runtime = held_work_on_runtime_for_testing();
    EXPECT_EQ(std::count(on_runtime.begin(), on_runtime.end(), std::string(kSecretsTableWork)), 0);
    // The steps, the output and the message were masked with that one.
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].name, "s <secret:pw>");
    EXPECT_EQ(r.message.value_or(""), "script error: <secret:pw>");
    EXPECT_NE(r.output.value_or("").find("<secret:pw>"), std::string::npos) << r.output.value_or("");
    EXPECT_EQ(r.output.value_or("").find("Qz7xK9"), std::string::npos) << r.output.value_or("");
}

TEST_F(RunEntry, ARunWithNoSecretValueBuildsNoTable) {
    auto in = test::DesktopEntry::inputs("app.step('s Qz7x'); print('Qz7x');");
    in.secrets = TestSecrets{{{"unset", ""}}, {}};
    auto t = test::built_test(std::move(in));
    d.worker->answer(test::desktop_state_answer());
    d.worker->answer(test::watched_answer({}));
    const size_t before = secrets_tables_built_for_testing();
    auto r = d.run(t);
    EXPECT_EQ(secrets_tables_built_for_testing(), before);
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].name, "s Qz7x");
    EXPECT_NE(r.output.value_or("").find("Qz7x"), std::string::npos) << r.output.value_or("");
}

TEST_F(RunEntry, TheDesktopStateMustBeActive) {
    d.worker->answer(test::desktop_state_answer("locked"));
    auto r = d.run(test::DesktopEntry::test("app.step('a');"));
    EXPECT_EQ(r.result, RunOutcome::Error);
    EXPECT_EQ(r.message, "desktop: the session is locked");
    EXPECT_TRUE(d.starts.empty());
    EXPECT_FALSE(r.output);

    d.worker->answer(Json{{"usable", "active"}});
    r = d.run(test::DesktopEntry::test("app.step('a');"));
    ASSERT_TRUE(r.message);
    EXPECT_TRUE(r.message->starts_with("desktop: unexpected answer: ")) << *r.message;
}

TEST_F(RunEntry, TheAppStartsWithTheRunsHostsLabelAndProxy) {
    auto options = std::make_shared<RunOptions>();
    options->extra_allow_hosts = {"extra.example"};
    auto r = run_script("app.step('a');", options);
    EXPECT_EQ(r.result, RunOutcome::Passed);
    ASSERT_EQ(d.starts.size(), 1u);
    EXPECT_EQ(d.starts[0].app, "Calculator");
    EXPECT_EQ(d.starts[0].args, (std::vector<std::string>{"--quiet"}));
    EXPECT_EQ(d.starts[0].label, "test sums");
    EXPECT_EQ(d.starts[0].hosts, (std::vector<std::string>{"api.example", "extra.example"}));
    auto sent = d.worker->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].word(), "state");
    EXPECT_EQ(sent[1].word(), "close");
}

TEST_F(RunEntry, AFailedAppStartEndsTheRun) {
    struct Case {
        StepError error;
        RunOutcome result;
        std::string message;
    };
    const Case cases[] = {
        {StepError::fail("no such app"), RunOutcome::Failed, "start: no such app"},
        {StepError::error("desktop: the worker has stopped"), RunOutcome::Error,
         "start: desktop: the worker has stopped"},
        {StepError::aborted(), RunOutcome::Error, "start: aborted"},
    };
    for (const auto& c : cases) {
        d.start = [&](DesktopAppStart) -> boost::asio::awaitable<StepResult<std::shared_ptr<DesktopSteps>>> {
            co_return c.error;
        };
        d.worker->answer(test::desktop_state_answer());
        auto r = d.run(test::DesktopEntry::test("app.step('a');"));
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.message, c.message);
        EXPECT_TRUE(r.steps.empty());
    }
}

TEST_F(RunEntry, AnAppStillStartingAtTheDeadlineFailsTheRunAndIsClosedLater) {
    test::FrozenClock frozen;
    std::promise<void> closed;
    d.worker->on_call = [&](const desktop::Op& op) {
        if (op.word() == "close") closed.set_value();
    };
    d.start = [&](DesktopAppStart s) -> boost::asio::awaitable<StepResult<std::shared_ptr<DesktopSteps>>> {
        co_await Clock::sleep(5s);
        co_return d.make_desktop(s);
    };
    auto in = test::DesktopEntry::inputs("app.step('a');");
    in.timeout = 2s;
    auto t = test::built_test(std::move(in));
    d.worker->answer(test::desktop_state_answer());
    d.worker->answer(test::watched_answer({}));
    auto options = std::make_shared<RunOptions>();
    options->live = d.live;
    // Two sleeps: the start's and the run deadline's.
    auto r = test::run_stepping_clock(d.rt.executor(), run_test_entry(d.engine(), t, options), 1s, 2).take();
    EXPECT_EQ(r.result, RunOutcome::Failed);
    EXPECT_EQ(r.message, "start: Calculator did not open within the run's timeout");
    // The start goes on; the app it opened is closed through the seam.
    Clock::advance(5s);
    ASSERT_EQ(closed.get_future().wait_for(30s), std::future_status::ready);
}

TEST_F(RunEntry, TheDesktopReportsItsInterruptions) {
    // A passing run keeps its outcome; the report is the output's last line.
    d.worker->answer(test::desktop_state_answer());
    d.worker->on_call = [&](const desktop::Op& op) {
        if (op.word() == "close")
            d.worker->answer(test::watched_answer({{desktop::Interrupt::locked, Clock::unix_ms() + 1000}}));
    };
    auto r = d.run(test::DesktopEntry::test("app.step('login');\nprint('in');"));
    EXPECT_EQ(r.result, RunOutcome::Passed);
    EXPECT_EQ(r.message, std::nullopt);
    EXPECT_EQ(r.output, "in\ndesktop: the session was locked during step login\n");

    // A failed run becomes an error with the report first, and gets the
    // desktop's summary line.
    d.worker->answer(test::desktop_state_answer());
    r = d.run(test::DesktopEntry::test("app.step('login');\napp.assert(false, 'bad');"));
    EXPECT_EQ(r.result, RunOutcome::Error);
    EXPECT_EQ(r.message, "desktop: the session was locked during step login (the run: bad)");
    EXPECT_EQ(r.output, "desktop: session 2 (runner), 1920\u00d71080 at 125 %\n");

    // A failed run without interruptions gets the summary line only.
    d.worker->on_call = nullptr;
    d.worker->answer(test::desktop_state_answer());
    d.worker->answer(test::watched_answer({}));
    r = d.run(test::DesktopEntry::test("app.step('login');\nprint('x');\napp.assert(false, 'bad');"));
    EXPECT_EQ(r.result, RunOutcome::Failed);
    EXPECT_EQ(r.message, "bad");
    EXPECT_EQ(r.output, "x\ndesktop: session 2 (runner), 1920\u00d71080 at 125 %\n");
}

TEST_F(RunEntry, AWorkerThatDoesNotAnswerTheCloseFailsTheRun) {
    test::FrozenClock frozen;
    auto control = RunControl::make(1h);
    RunSession session;
    session.desktop = d.make_desktop(DesktopAppStart{d.worker, "Calculator", {}, "test sums", {}, {}, control});
    d.worker->hang = true;
    // Two sleeps: the unanswered call's and the request's limit.
    auto failure = test::run_stepping_clock(d.rt.executor(), close_run_session(session), 1s, 2);
    EXPECT_EQ(failure, "desktop: the worker did not answer close for 10s and was ended; a new worker starts for "
                       "the next run");
    EXPECT_EQ(d.worker->ended.load(), 1);

    RunResult r;
    r.result = RunOutcome::Failed;
    r.message = "assertion failed";
    desktop::DesktopNow at_start{desktop::Usable::active, 2, "runner", {1920, 1080, 125}};
    apply_session_end(r, session, failure, at_start, Clock::now());
    EXPECT_EQ(r.result, RunOutcome::Error);
    EXPECT_EQ(r.message, *failure + " (the run: assertion failed)");
    // No desktop report after a close failure.
    EXPECT_FALSE(r.output);
}

TEST(DesktopReport, InterruptionsAreNamedByTheStepTheyHappenedIn) {
    RunResult r;
    r.started_at = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
    const int64_t base = 1000000;
    auto step = [](std::string name, uint64_t offset, StepOutcome result) {
        Step s;
        s.name = std::move(name);
        s.offset_ms = offset;
        s.result = result;
        return s;
    };
    EXPECT_EQ(describe_interruption({desktop::Interrupt::paused, base + 5}, r),
              "tests were paused on this desktop during the run");
    r.steps = {step("login", 100, StepOutcome::Passed), step("pay", 300, StepOutcome::Failed),
               step("later", 0, StepOutcome::NotRun)};
    struct Case {
        desktop::Interruption what;
        std::string text;
    };
    const Case cases[] = {
        {{desktop::Interrupt::human_input, base + 50},
         "someone used the keyboard or mouse of the runner's session during the run"},
        {{desktop::Interrupt::locked, base + 100}, "the session was locked during step login"},
        {{desktop::Interrupt::disconnected, base + 299}, "the session was disconnected during step login"},
        {{desktop::Interrupt::secure_desktop, base + 300},
         "the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen) took the input during step pay"},
        {{desktop::Interrupt::locked, base - 10}, "the session was locked during the run"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_interruption(c.what, r), c.text);

    RunResult out;
    append_output_line(out, "a");
    EXPECT_EQ(out.output, "a\n");
    out.output = "b";
    append_output_line(out, "c");
    EXPECT_EQ(out.output, "b\nc\n");
}

}  // namespace
}  // namespace mendrel::runner
