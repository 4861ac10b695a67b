// Completing a run's result: declared steps that did not run, the
// end-of-run trace with its frames under the evidence budget, the host
// guard's note and the masking of secrets.

#include <gtest/gtest.h>

#include "runner/orchestration/result_completion.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/mask/text_masker.hpp"
#include "runner/vocabulary/result/missing_evidence.hpp"
#include "runner/support/built_test.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

TEST(DeclaredSteps, LiteralsAndBuiltNamesOfAppStepInOrder) {
    struct Case {
        std::string script;
        std::vector<DeclaredStep> steps;
    };
    const Case cases[] = {
        {"app.step('A');\napp.step(\"B\");\napp . step ( 'C' );", {{"A"}, {"B"}, {"C"}}},
        {"app.step(`T`); app.step(name); step('no'); app.stepper('no'); app.step('U', () => {});", {{"T"}, {"U"}}},
        {"app.step('it\\'s'); app.step('A'); app.step('A');", {{"it's"}, {"A"}, {"A"}}},
        {"var s = 'app.step(\"hidden\")'; // app.step('comment')", {}},
        {"app.step('unterminated\n", {}},
        // Names built at run time declare the literal text they begin with.
        {"app.step('item ' + i); app.step(`row ${i}: ${j}`); app.step(`x` + y);",
         {{"item ", true}, {"row ", true}, {"x", true}}},
        {"app.step(`${i}`); app.step('' + i); app.step('a'.toUpperCase()); app.step(x + 'b');", {}},
        // An empty name is refused when it is called: no step of its own.
        {"app.step(''); app.step(``); app.step(\"\", 1); app.step();", {}},
        // Steps written in a cleanup function are the cleanup's.
        {"app.cleanup(() => { app.step('u'); f(app.step('w')); }); app.step('a');\n"
         "app.cleanup(function () { app.step(`v` + x); });",
         {{"u", false, 0, true}, {"w", false, 0, true}, {"a"}, {"v", true, 0, true}}},
        // The name as the engine reads it.
        {"app.step('esc \\u001b[0m\\x41'); app.step(\"two\\nlines\");", {{"esc \x1b[0mA"}, {"two\nlines"}}},
    };
    for (const auto& c : cases) {
        auto got = declared_steps(c.script);
        ASSERT_EQ(got.size(), c.steps.size()) << c.script;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.steps[i]) << c.script << " #" << i;
    }
}

TEST(DeclaredSteps, UnreachedAreTheDeclaredNoRecordedStepAnswers) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* script;
        Names recorded;
        Names unreached;
    };
    const Case cases[] = {
        {"app.step('A'); app.step('B'); app.step('C');", {"A", "B"}, {"C"}},
        {"app.step('A'); app.step('A');", {"A"}, {"A"}},
        {"app.step(name);", {"whatever"}, {}},
        // A loop's steps answer their built name once, however many ran.
        {"for (const i of [1, 2, 3]) app.step('item ' + i);", {"item 1", "item 2", "item 3"}, {}},
        {"for (const i of xs) app.step(`row ${i}`); app.step('done');", {"row a", "done"}, {}},
        {"app.step('login'); for (const i of xs) app.step(`row ${i}`);", {"login"}, {"row …"}},
        // A literal name is not taken for a built one with its prefix.
        {"app.step('item ' + i); app.step('item total');", {"item total"}, {"item …"}},
        {"app.step('item ' + i); app.step('item total');", {"item 1", "item total"}, {}},
        // Two built names under one prefix share the steps that ran.
        {"app.step('item ' + a); app.step('item ' + b);", {"item 1"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unreached_steps(declared_steps(c.script), c.recorded), c.unreached) << c.script;
}

// Code that cannot run declares no step; a cut that leaves text the lexer
// refuses leaves the whole script's steps.
TEST(DeclaredSteps, CodeThatCannotRunDeclaresNone) {
    using Names = std::vector<std::string>;
    const std::string script = "function a() { app.step('A'); }\nfunction b() { app.step('B'); }\napp.step('own');";
    const auto at = [&](std::string_view text) {
        const uint64_t from = script.find(text);
        return std::make_pair(from, from + text.size());
    };
    const ScriptRanges b_only{at("function b() { app.step('B'); }")};
    EXPECT_EQ(unreached_steps(declared_steps(script, b_only), {"own"}), (Names{"A"}));
    EXPECT_EQ(unreached_steps(declared_steps(script, b_only), {"A", "own"}), Names{});
    EXPECT_EQ(unreached_steps(declared_steps(script), {"own"}), (Names{"A", "B"}));
    const std::string open = "app.step(`T`);\napp.step('own');";
    EXPECT_EQ(unreached_steps(declared_steps(open, {{0, open.find('`') + 1}}), {}), (Names{"T", "own"}));

    const std::string built = "function b() { app.step(name); }\napp.step('own');";
    EXPECT_TRUE(names_steps_as_it_runs(built));
    EXPECT_FALSE(names_steps_as_it_runs(built, {{0, built.find('\n')}}));
}

Step step(std::string name, StepOutcome result) {
    Step s;
    s.name = std::move(name);
    s.result = result;
    return s;
}

TEST(EvidenceRow, FirstFailureElseLastThatRan) {
    using S = StepOutcome;
    EXPECT_EQ(evidence_row({}), 0u);
    EXPECT_EQ(evidence_row({step("a", S::NotRun)}), 0u);
    EXPECT_EQ(evidence_row({step("a", S::Passed), step("b", S::Error), step("c", S::Failed)}), 1u);
    EXPECT_EQ(evidence_row({step("a", S::Passed), step("b", S::Passed), step("c", S::NotRun)}), 1u);
}

struct Completion {
    explicit Completion(documents::EvidenceMode mode, bool full, uint64_t max_evidence, std::string script = "",
                        bool always_capture = false) {
        inputs.target = documents::Desktop{"app", {}, {}};
        inputs.evidence = mode;
        inputs.script = std::move(script);
        inputs.bounds.max_evidence = max_evidence;
        inputs.bounds.max_output = 1 << 20;
        inputs.secrets = TestSecrets{.known = {{"pw", "hunter2"}}};
        inputs.always_capture = always_capture;
        auto t = test::built_test(inputs);
        test = t;
        auto o = std::make_shared<RunOptions>();
        o->full_evidence = full;
        run = std::make_unique<RunContext>(t, o, RunControl::make(1h), Uuid::v7(), Clock::now());
        run->trace = std::make_unique<RunTrace>(1 << 20);
        run->trace->secrets = run->secrets;
    }
    // An operation of step `s` with a frame of `n` bytes.
    void frame(uint64_t s, size_t n) {
        TraceEntry e;
        e.step = s;
        e.op = "click";
        e.outcome = "passed";
        e.arg = Json("typed hunter2");
        auto seq = run->trace->record(std::move(e));
        run->trace->attach_frame(seq, std::vector<uint8_t>(n, 0xff));
    }
    RunResult complete(RunOutcome outcome) {
        RunResult r;
        r.result = outcome;
        complete_result(*run, r);
        return r;
    }
    // The run's evidence budget from now on.
    void set_max_evidence(uint64_t bytes) {
        inputs.bounds.max_evidence = bytes;
        test = test::built_test(inputs);
        run->test = test;
    }
    TestInputs inputs;
    std::shared_ptr<const PreparedTest> test;
    std::unique_ptr<RunContext> run;
};

TEST(ResultCompletion, FullEvidenceNamesFramesAndTraceByKind) {
    Completion c(documents::EvidenceMode::off, true, 0, "app.step('a'); app.step('b'); app.step('c');");
    c.run->steps = {step("a", StepOutcome::Passed), step("b", StepOutcome::Failed)};
    c.frame(0, 10);
    c.frame(1, 20);
    auto r = c.complete(RunOutcome::Failed);
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[2].name, "c");
    EXPECT_EQ(r.steps[2].result, StepOutcome::NotRun);
    ASSERT_EQ(r.evidence.size(), 3u);
    EXPECT_EQ(r.evidence[0].part, "frames/0001.jpg");
    EXPECT_EQ(r.evidence[0].step, 0u);
    EXPECT_EQ(r.evidence[0].kind, EvidenceKind::Frame);
    EXPECT_EQ(r.evidence[0].media_type, "image/jpeg");
    EXPECT_EQ(r.evidence[1].part, "frames/0002.jpg");
    EXPECT_EQ(r.evidence[2].part, "trace.json");
    EXPECT_EQ(r.evidence[2].step, 1u);  // the failed step
    EXPECT_EQ(r.evidence[2].kind, EvidenceKind::Trace);
    auto doc = json::parse(r.evidence[2].bytes);
    EXPECT_EQ(doc["entries"][0]["frame"], 0);
    EXPECT_EQ(doc["entries"][1]["frame"], 1);
    // The typed secret never reaches the document.
    EXPECT_EQ(r.evidence[2].bytes.find("hunter2"), std::string::npos);
    EXPECT_NE(r.evidence[2].bytes.find("<secret:pw>"), std::string::npos);
    for (const auto& s : r.steps) EXPECT_TRUE(s.evidence.empty());
    EXPECT_FALSE(c.run->trace);
}

TEST(ResultCompletion, ANearlySpentBudgetDropsTheOldestFramesFirst) {
    Completion c(documents::EvidenceMode::trace, false, 0);
    c.run->steps = {step("a", StepOutcome::Error)};
    c.frame(0, 1000);
    c.frame(0, 1000);
    c.frame(0, 1000);
    const uint64_t estimate = json::write(redact_json(c.run->secrets, capture_to_json(*c.run->trace, {}))).size() + 64;
    c.set_max_evidence(2500 + estimate);
    auto r = c.complete(RunOutcome::Error);
    ASSERT_EQ(r.evidence.size(), 3u);
    EXPECT_EQ(r.evidence[0].kind, EvidenceKind::Frame);
    EXPECT_EQ(r.evidence[1].kind, EvidenceKind::Frame);
    EXPECT_EQ(r.evidence[2].kind, EvidenceKind::Trace);
    // Part names of the run, each distinct.
    EXPECT_NE(r.evidence[0].part, r.evidence[1].part);
    EXPECT_TRUE(r.evidence[0].part.starts_with(c.run->run_id.text()));
    auto doc = json::parse(r.evidence[2].bytes);
    EXPECT_EQ(doc["entries"][0]["frame"], "dropped");
    EXPECT_EQ(doc["entries"][1]["frame"], 0);
    EXPECT_EQ(doc["entries"][2]["frame"], 1);
}

TEST(ResultCompletion, EndOfRunEvidenceFollowsTheModeAndOutcome) {
    struct Case {
        documents::EvidenceMode mode;
        RunOutcome outcome;
        bool taken;
    };
    const Case cases[] = {
        {documents::EvidenceMode::failure, RunOutcome::Passed, false}, {documents::EvidenceMode::trace, RunOutcome::Passed, false},
        {documents::EvidenceMode::trace, RunOutcome::Failed, true},    {documents::EvidenceMode::always, RunOutcome::Passed, true},
        {documents::EvidenceMode::off, RunOutcome::Error, false},
    };
    for (const auto& k : cases) {
        Completion c(k.mode, false, 1 << 20);
        c.frame(0, 10);
        auto r = c.complete(k.outcome);
        EXPECT_EQ(!r.evidence.empty(), k.taken) << static_cast<int>(k.mode);
        EXPECT_FALSE(c.run->trace);
    }
    // A trial run takes it whatever the mode, its trace named by its kind.
    Completion trial(documents::EvidenceMode::off, false, 1 << 20, "", true);
    trial.frame(0, 10);
    auto r = trial.complete(RunOutcome::Passed);
    ASSERT_EQ(r.evidence.size(), 2u);
    EXPECT_EQ(r.evidence[1].part, "trace.json");
}

TEST(ResultCompletion, OutputCarriesTheGuardsNoteAndNoSecret) {
    Completion c(documents::EvidenceMode::off, false, 1 << 20);
    auto r = c.complete(RunOutcome::Passed);
    EXPECT_FALSE(r.output);

    Completion d(documents::EvidenceMode::off, false, 1 << 20);
    append_output(*d.run, "token hunter2");
    d.run->control->blocked_hosts().add("ads.example");
    d.run->control->blocked_hosts().add("cdn.example");
    d.run->soft_failures.push_back(SoftFailure{"saw hunter2", 3, "a"});
    RunResult res;
    res.result = RunOutcome::Failed;
    res.message = "expected hunter2";
    complete_result(*d.run, res);
    EXPECT_EQ(res.output, "token <secret:pw>\nhost guard blocked requests to: ads.example, cdn.example\n");
    EXPECT_EQ(res.message, "expected <secret:pw>");
    ASSERT_EQ(res.soft_failures.size(), 1u);
    EXPECT_EQ(res.soft_failures[0].message, "saw <secret:pw>");
    EXPECT_GE(res.duration_ms, 0u);
}

TEST(LatePass, ARunEndingPastItsDeadlineIsNotPassed) {
    test::FrozenClock frozen;
    struct Case {
        const char* name;
        bool cleanup;
        Clock::duration ended_after;
        // When the script came to its end, when it did before the result.
        std::optional<Clock::duration> script_ended_after;
        RunOutcome outcome;
        RunOutcome want;
        std::optional<std::string> want_message;
    };
    const Case cases[] = {
        {"in time", false, 2999ms, {}, RunOutcome::Passed, RunOutcome::Passed, std::nullopt},
        {"at the deadline", false, 3s, {}, RunOutcome::Passed, RunOutcome::Failed,
         "timeout: the run did not finish within 3s"},
        {"a failure stays", false, 4s, {}, RunOutcome::Error, RunOutcome::Error, "boom"},
        {"in the cleanup", true, 4s, {}, RunOutcome::Passed, RunOutcome::Error,
         "cleanup failed: timeout: the cleanup did not finish within 3s"},
        // The last step's evidence, taken after the script's end, ran past
        // the deadline: the script finished in time.
        {"the script in time, its last evidence late", false, 4s, 2900ms, RunOutcome::Passed, RunOutcome::Passed,
         std::nullopt},
        {"the script late", false, 4s, 3100ms, RunOutcome::Passed, RunOutcome::Failed,
         "timeout: the run did not finish within 3s"},
        {"the cleanup's script in time", true, 4s, 2900ms, RunOutcome::Passed, RunOutcome::Passed, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Completion d(documents::EvidenceMode::off, false, 1 << 20);
        const Clock::time_point started = Clock::now();
        d.run->run_started = started;
        d.run->control = RunControl::make(3s);
        if (c.cleanup) {
            d.run->control->take_failure();
            d.run->control->start_phase(3s);
        }
        if (c.script_ended_after) d.run->script_ended = started + *c.script_ended_after;
        Clock::advance(c.ended_after);
        RunResult r;
        r.result = c.outcome;
        if (c.outcome != RunOutcome::Passed) r.message = "boom";
        complete_result(*d.run, r);
        EXPECT_EQ(r.result, c.want);
        EXPECT_EQ(r.message, c.want_message);
        EXPECT_EQ(r.duration_ms, whole_ms(c.ended_after));
    }
}

}  // namespace
}  // namespace mendrel::runner

namespace mendrel::runner {
namespace {

// A step the cleanup opened ("cleanup: tidy") answers the script's
// app.step('tidy'): it ran, and is not listed again as not run; a step of
// the main phase it never reached comes before the cleanup's. A step of the
// main phase named so answers nothing but itself: the cleanup's step, which
// never ran, is listed after every step, named as it would have run.
TEST(ResultCompletion, AStepThatRanUnderTheCleanupIsNotListedAsNotRun) {
    const std::string script = "app.cleanup(() => { app.step('tidy'); });\napp.step('open');\napp.step('pay');\n";
    Completion c(documents::EvidenceMode::off, false, 1 << 20, script);
    begin_step(*c.run, "open");
    c.run->cleanup_steps_from = c.run->steps.size();
    begin_step(*c.run, std::string(kCleanupStepPrefix) + "tidy");
    auto r = c.complete(RunOutcome::Failed);
    std::vector<std::string> names;
    for (const auto& s : r.steps) names.push_back(s.name + (s.result == StepOutcome::NotRun ? " (not run)" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"open", "pay (not run)", "cleanup: tidy"}));

    Completion main(documents::EvidenceMode::off, false, 1 << 20, script);
    begin_step(*main.run, "cleanup: tidy");
    r = main.complete(RunOutcome::Passed);
    names.clear();
    for (const auto& s : r.steps) names.push_back(s.name + (s.result == StepOutcome::NotRun ? " (not run)" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"cleanup: tidy", "open (not run)", "pay (not run)",
                                               "cleanup: tidy (not run)"}));
}

// Steps that did not run are listed where the script has them among the
// steps that ran: before the first step that ran of those it declares
// after them, else at the main phase's end.
TEST(DeclaredSteps, NotRunStepsTakeTheirPlaceInTheScript) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* script;
        Names recorded;
        size_t main_rows;
        Names listed;  // the recorded ones, and the others in brackets
        uint32_t own_from = 0;  // the line the test's own script begins on
    };
    const Case cases[] = {
        // A branch not taken.
        {"app.step('a'); if (x) app.step('b'); app.step('c');", {"start", "a", "c"}, 3,
         {"start", "a", "[b]", "c"}},
        // A failure: the rest after the last that ran.
        {"app.step('a'); app.step('b'); app.step('c');", {"start", "a"}, 2, {"start", "a", "[b]", "[c]"}},
        // A helper's step never called: where the helper is written.
        {"function h() { app.step('h'); }\napp.step('a'); app.step('b');", {"start", "a", "b"}, 3,
         {"start", "[h]", "a", "b"}},
        // Steps that ran out of the script's order (a helper called late)
        // place the others by the first that ran after them.
        {"function h() { app.step('h'); }\napp.step('a'); app.step('b'); app.step('c');", {"a", "h", "c"}, 3,
         {"a", "h", "[b]", "c"}},
        // Never before the cleanup's steps' place, whatever they answer.
        {"app.cleanup(() => app.step('tidy')); app.step('a'); app.step('b');", {"a", "cleanup: tidy"}, 1,
         {"a", "[b]", "cleanup: tidy"}},
        // A cleanup's steps that did not run come after every step of the
        // test, named as they would have run, whether the cleanup ran or not.
        {"app.cleanup(() => { app.step('undo'); });\napp.step('a'); app.step('b');", {"a"}, 1,
         {"a", "[b]", "[cleanup: undo]"}},
        {"app.cleanup(() => { app.step('undo'); });\napp.step('a'); app.step('b');", {"a", "b", "cleanup"}, 2,
         {"a", "b", "cleanup", "[cleanup: undo]"}},
        {"app.cleanup(() => { app.step('back'); app.step('after'); });\napp.step('a');",
         {"a", "cleanup: back"}, 1, {"a", "cleanup: back", "[cleanup: after]"}},
        {"app.cleanup(() => { app.step('x'); if (y) app.step('y'); app.step('z'); });\napp.step('a');",
         {"a", "cleanup: x", "cleanup: z"}, 1, {"a", "cleanup: x", "[cleanup: y]", "cleanup: z"}},
        // The same name in both phases: each phase's step answers its own.
        {"app.cleanup(() => app.step('s'));\napp.step('s'); app.step('t');", {"s", "cleanup: s"}, 1,
         {"s", "[t]", "cleanup: s"}},
        {"app.cleanup(() => app.step('s'));\napp.step('s');", {"cleanup: s"}, 0, {"[s]", "cleanup: s"}},
        // A helper written outside the cleanup and called in it.
        {"function h() { app.step('h'); }\napp.cleanup(h);\napp.step('a');", {"a", "cleanup: h"}, 1,
         {"a", "cleanup: h"}},
        // A built name's loop that ran, and one that did not.
        {"app.step('a'); for (x of xs) app.step(`row ${x}`); app.step('z');", {"a", "z"}, 2,
         {"a", "[row …]", "z"}},
        // A module's steps (lines before the test's own) have no known
        // place: after the steps that ran, whatever they answer, and after
        // the test's own there.
        {"function m() { app.step('m'); }\nfunction n() { app.step('n'); }\napp.step('a'); app.step('b');",
         {"n", "a"}, 2, {"n", "a", "[b]", "[m]"}, 3},
        {"function m() { app.step('m'); }\napp.cleanup(() => app.step('t'));\napp.step('a');\n"
         "app.step('b'); app.step('c');",
         {"a"}, 1, {"a", "[b]", "[c]", "[m]", "[cleanup: t]"}, 2},
    };
    for (const auto& c : cases) {
        auto declared = declared_steps(c.script);
        auto recorded = c.recorded;
        if (c.main_rows < recorded.size())
            for (size_t r = c.main_rows; r < recorded.size(); ++r)
                if (recorded[r].starts_with(kCleanupStepPrefix))
                    recorded[r] = recorded[r].substr(kCleanupStepPrefix.size());
        const auto answers = answer_steps(declared, recorded, c.main_rows);
        const auto own = [&](size_t k) { return declared[k].line >= c.own_from; };
        const auto places = not_run_places(declared, answers, c.main_rows, recorded.size(), own);
        // In the order of their places, as they are listed at one.
        std::vector<size_t> rank(declared.size());
        const auto listing = listing_order(declared, own);
        for (size_t i = 0; i < listing.size(); ++i) rank[listing[i]] = i;
        std::vector<size_t> order(places.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return std::pair(places[a], rank[answers.unanswered[a]]) < std::pair(places[b], rank[answers.unanswered[b]]);
        });
        Names listed;
        size_t next = 0;
        for (size_t r = 0; r <= c.recorded.size(); ++r) {
            for (; next < order.size() && places[order[next]] == r; ++next) {
                const auto& d = declared[answers.unanswered[order[next]]];
                listed.push_back("[" + std::string(d.cleanup ? "cleanup: " : "") + d.name + (d.prefix ? "…" : "") + "]");
            }
            if (r < c.recorded.size()) listed.push_back(c.recorded[r]);
        }
        EXPECT_EQ(listed, c.listed) << c.script;
    }
}

// A step listed before steps that ran moves them on, and what names them
// by their row follows: the evidence, the trace's entries and frames, and
// what the sink heard was missing.
TEST(ResultCompletion, RowsAfterANotRunStepMoveWithWhatNamesThem) {
    struct Misses : MissingEvidenceSink {
        std::vector<MissingEvidence> items;
        std::vector<Evidence> kept;
        void put(const Evidence& item) noexcept override { kept.push_back(item); }
        void missing(MissingEvidence item) noexcept override { items.push_back(std::move(item)); }
        void steps_moved(const std::vector<uint64_t>& row_of) noexcept override {
            for (auto& item : items) item.step = row_of.at(item.step);
        }
    };
    const std::string script = "app.step('a');\nif (x) app.step('b');\napp.step('c');\n";
    Completion c(documents::EvidenceMode::always, false, 1 << 20, script);
    auto misses = std::make_shared<Misses>();
    auto options = std::make_shared<RunOptions>(*c.run->options);
    options->evidence_sink = misses;
    c.run->options = options;
    begin_step(*c.run, "a");
    begin_step(*c.run, "c");
    Evidence shot;
    shot.part = "shot.png";
    shot.step = 1;
    c.run->evidence.push_back(shot);
    c.frame(1, 16);
    misses->missing(MissingEvidence{1, EvidenceKind::Screenshot, std::nullopt, TextMasker::fixed("not taken")});

    auto r = c.complete(RunOutcome::Passed);
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[1].name, "b");
    EXPECT_EQ(r.steps[1].result, StepOutcome::NotRun);
    EXPECT_EQ(r.steps[2].name, "c");
    for (const auto& e : r.evidence) EXPECT_EQ(e.step, 2u) << e.part;
    ASSERT_EQ(misses->items.size(), 1u);
    EXPECT_EQ(misses->items[0].step, 2u);
    // The trace's entry names the moved step.
    bool found = false;
    for (const auto& e : misses->kept)
        if (e.kind == EvidenceKind::Trace) {
            auto doc = json::parse(e.bytes);
            const auto& entries = doc["entries"];
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries[0]["step"], Json(2)) << e.bytes;
            found = true;
        }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace mendrel::runner
