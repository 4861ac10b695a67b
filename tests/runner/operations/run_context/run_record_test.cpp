// The run record: fresh results, steps and their offsets, the implicit
// first step, output under its limit, operation failures, the evidence
// budget, part names and slugs.

#include "runner/operations/run_context/run_record.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "runner/surfaces/live/live_state.hpp"
#include "runner/support/built_test.hpp"
#include "support/clock_steps.hpp"

namespace mendrel::runner {
namespace {

using namespace std::chrono_literals;

// A live view that keeps what it was told.
struct RecordingLive : LiveState {
    RecordingLive() : LiveState("t", RunKind::case_run, EngineKind::browser, std::nullopt) {}
    std::vector<std::vector<std::string>> step_lists;
    // One entry for each call, in step with the lists of names, so the last of both belongs to the
    // same call.
    std::vector<std::optional<Clock::time_point>> starts;
    std::vector<std::string> outputs;
    // The names are copied because the span only views the run's steps, which change as the run
    // goes on.
    void set_steps(std::span<const Step> steps, std::optional<Clock::time_point> started) override {
        std::vector<std::string> names;
        for (const auto& s : steps) names.push_back(s.name);
        step_lists.push_back(names);
        starts.push_back(started);
    }
    // The view is turned into a string of its own, as the text need not outlive the call.
    void append_output(std::string_view text) override { outputs.emplace_back(text); }
};

// A run context with the few settings these tests vary. By default it has 1000 bytes of output,
// 100 bytes of evidence, no full evidence, and neither a live view nor a sink.
struct Record {
    explicit Record(uint64_t max_output = 1000, uint64_t max_evidence = 100, bool full = false,
                 std::shared_ptr<LiveState> live = nullptr, std::shared_ptr<EvidenceSink> sink = nullptr) {
        runner::TestInputs in;
        in.name = "checkout";
        in.script_hash = "h";
        in.monitor = "m";
        in.environment = "staging";
        in.revision = 7;
        in.bounds.max_output = max_output;
        in.bounds.max_evidence = max_evidence;
        auto o = std::make_shared<RunOptions>();
        o->full_evidence = full;
        o->live = std::move(live);
        o->evidence_sink = std::move(sink);
        auto t = test::built_test(std::move(in));
        test = t;
        // The hour is far beyond what these tests take, so the deadline plays no part unless a
        // test puts in a control of its own.
        ctx = std::make_unique<RunContext>(t, o, RunControl::make(1h), Uuid::v7(), Clock::now());
    }
    std::shared_ptr<const PreparedTest> test;
    std::unique_ptr<RunContext> ctx;
};

TEST(RunRecord, StartFillsAFreshErrorResult) {
    Record run;
    // Taken before either result is started, so it is a lower bound for their start times.
    const auto before = Clock::system_now();
    auto a = RunResult::start(*run.test, "");
    auto b = RunResult::start(*run.test, "the session is closed");
    EXPECT_EQ(a.test, "checkout");
    EXPECT_EQ(a.monitor, "m");
    EXPECT_EQ(a.environment, "staging");
    EXPECT_EQ(a.revision, 7);
    EXPECT_EQ(a.script_hash, "h");
    EXPECT_EQ(a.result, RunOutcome::Error);
    // Compared with an optional that holds an empty text: the message is present though empty,
    // which is not the same as having none.
    EXPECT_EQ(a.message, std::optional<std::string>(""));
    EXPECT_EQ(b.message, "the session is closed");
    EXPECT_GE(a.started_at, before);
    EXPECT_EQ(a.run_id.version(), 7);
    // Ids of one process increase strictly, also within one millisecond.
    EXPECT_LT(a.run_id, b.run_id);
    // The text form sorts as the ids do, so ordering by text also gives the order of creation
    // within one process.
    EXPECT_LT(a.run_id.text(), b.run_id.text());
}

TEST(RunRecord, StepsOffsetsAndTheImplicitStart) {
    // Frozen before the record is made, so the run's start and each later reading move only by the
    // advances below and the offsets can be compared exactly.
    test::FrozenClock frozen;
    auto live = std::make_shared<RecordingLive>();
    Record run(1000, 100, false, live);
    auto& ctx = *run.ctx;
    Clock::advance(1500ms);
    ensure_open_step(ctx);
    // A step is already open, so this second call must not add another.
    ensure_open_step(ctx);
    ASSERT_EQ(ctx.steps.size(), 1u);
    EXPECT_EQ(ctx.steps[0].name, "start");
    EXPECT_EQ(ctx.steps[0].offset_ms, 1500u);
    EXPECT_TRUE(ctx.step_open);
    const auto first_start = ctx.step_started;

    // Closed, then opened again by the next operation: the same step.
    ctx.step_open = false;
    // Time moves on so that a start taken anew on reopening would differ from the first one.
    Clock::advance(10ms);
    ensure_open_step(ctx);
    EXPECT_EQ(ctx.steps.size(), 1u);
    EXPECT_EQ(ctx.step_started, first_start);

    // A new step beside an open one leaves the first as it was.
    Clock::advance(250ms);
    begin_step(ctx, "Log in");
    ASSERT_EQ(ctx.steps.size(), 2u);
    // The offset counts from the run's start, not from the step before: 1500 + 10 + 250 = 1760 ms.
    EXPECT_EQ(ctx.steps[1].offset_ms, 1760u);
    // Beginning a step does not finish the one before it: no duration is filled in, although 260
    // ms have passed since the first was started.
    EXPECT_EQ(ctx.steps[0].duration_ms, 0u);
    EXPECT_EQ(ctx.steps[0].result, StepOutcome::Passed);
    // Four calls above, three reports: the live view is not told once for every call.
    ASSERT_EQ(live->step_lists.size(), 3u);
    EXPECT_EQ(live->step_lists.back(), (std::vector<std::string>{"start", "Log in"}));
    EXPECT_EQ(live->starts.back(), ctx.step_started);
}

TEST(RunRecord, OutputIsCutAtCharacterBoundariesWithOneMarker) {
    struct Case {
        uint64_t max;
        std::vector<std::string> prints;
        std::string output;
        bool truncated;
    };
    // The two lengths on either side of the limit of 100. Each print gets a line break, so 99
    // characters take exactly 100 bytes and fit, while 100 take 101 and are cut.
    const std::string x99(99, 'x');
    const std::string x100(100, 'x');
    // The marker with its two line breaks is 20 bytes long and is counted within the limit where
    // there is room. A limit of 100 leaves 80 characters; a limit of 30 leaves 10, which are
    // "hello", its line break and "worl". Limits of 0 and 10 leave nothing, and the output is then
    // the marker alone, longer than the limit itself.
    const std::vector<Case> cases = {
        {100, {x99}, x99 + "\n", false},
        {100, {x100}, std::string(80, 'x') + "\n[output truncated]\n", true},
        {0, {"a", "b"}, "\n[output truncated]\n", true},
        // 79 bytes of room before the marker; the euro sign at 78..80 is
        // not split.
        {100, {std::string(78, 'a') + "\xE2\x82\xAC" + std::string(30, 'z')}, std::string(78, 'a') + "\n[output truncated]\n", true},
        {30, {"hello", "world, this one does not fit", "later"}, "hello\nworl\n[output truncated]\n", true},
        {10, {"0123456789"}, "\n[output truncated]\n", true},
    };
    for (const auto& c : cases) {
        auto live = std::make_shared<RecordingLive>();
        Record run(c.max, 0, false, live);
        // The prints go on after the cut, which shows that later ones add neither text nor a
        // second marker.
        for (const auto& p : c.prints) append_output(*run.ctx, p);
        EXPECT_EQ(run.ctx->output, c.output) << c.max;
        EXPECT_EQ(run.ctx->output_truncated, c.truncated) << c.max;
        // Every print reaches the live view, cut or not.
        EXPECT_EQ(live->outputs, c.prints);
    }
}

TEST(RunRecord, FailedOperationsAnswerAndRecordTheFirstFailure) {
    test::FrozenClock frozen;
    Record run;
    auto& ctx = *run.ctx;
    // An aborted operation gets a fixed answer without its name, and records nothing while the run
    // is still within its deadline.
    EXPECT_EQ(fail_operation(ctx, StepError::aborted(), "click", 3), "the run has ended");
    EXPECT_EQ(ctx.control->failure(), std::nullopt);
    EXPECT_EQ(fail_operation(ctx, StepError::fail("not there"), "expectVisible", 4), "expectVisible: not there");
    EXPECT_EQ(fail_operation(ctx, StepError::error("boom"), "click", 5), "click: boom");
    EXPECT_EQ(ctx.control->failure(), (RunFailure{"expectVisible: not there", 4, false, RunOutcome::Failed}));

    Record other;
    // A failure need not have a line. The kind of step error decides the outcome: an error gives
    // Error, where the plain failure above gave Failed.
    EXPECT_EQ(fail_operation(*other.ctx, StepError::error("a step needs a name"), "step", std::nullopt),
              "step: a step needs a name");
    EXPECT_EQ(other.ctx->control->failure()->outcome, RunOutcome::Error);

    // Past the deadline, an abandoned operation records the phase timeout.
    Record late;
    // The control is replaced before the clock moves, so its one second starts now and the two
    // seconds after it put the run past its deadline.
    late.ctx->control = RunControl::make(1s);
    Clock::advance(2s);
    EXPECT_EQ(fail_operation(*late.ctx, StepError::aborted(), "click", 9), "the run has ended");
    ASSERT_TRUE(late.ctx->control->failure());
    // The recorded timeout takes the line of the operation that was abandoned, here 9.
    EXPECT_EQ(late.ctx->control->failure()->line, 9u);
}

// The operation's name stands before every text, however the text names
// the operation further on; only a text that begins with "{op}: " is told
// as it is.
TEST(RunRecord, AFailedOperationIsToldAsItsNameAndItsText) {
    struct Case {
        const char* op;
        const char* text;
        const char* told;
    };
    // What counts is whether the text begins with this very operation's name, a colon and a blank.
    // "expectUrl needs…" has the name but no colon, so the name is put before it again; an empty
    // text leaves just "click: ".
    const Case cases[] = {
        {"request", "GET http://127.0.0.1:8080/f.txt: request timed out",
         "request: GET http://127.0.0.1:8080/f.txt: request timed out"},
        {"upload", "upload takes a name of the test's files", "upload: upload takes a name of the test's files"},
        {"expectUrl", "expectUrl needs an expected string", "expectUrl: expectUrl needs an expected string"},
        {"select", "select takes an option or a list of options, not null",
         "select: select takes an option or a list of options, not null"},
        {"answerDialogs", "unknown field timeout: answerDialogs takes { accept: true } or { accept: false }",
         "answerDialogs: unknown field timeout: answerDialogs takes { accept: true } or { accept: false }"},
        {"answerDialogs", "answerDialogs: a prompt's text is a plain string",
         "answerDialogs: a prompt's text is a plain string"},
        {"click", "click: no element matches \"#a\"", "click: no element matches \"#a\""},
        // Another operation's name, or the name without its colon and blank.
        {"clickAt", "click: no element", "clickAt: click: no element"},
        {"click", "clickAt: no element", "click: clickAt: no element"},
        {"click", "click:no blank", "click: click:no blank"},
        {"click", "click", "click: click"},
        {"click", "", "click: "},
    };
    for (const auto& c : cases) {
        // A new record for each case, because a run keeps its first failure and later cases would
        // otherwise read the message of the first.
        Record run;
        EXPECT_EQ(fail_operation(*run.ctx, StepError::error(c.text), c.op, 1), c.told) << c.text;
        EXPECT_EQ(run.ctx->control->failure()->message, c.told);
    }
}

// The budget is 10 bytes. The first item takes 6; the next would make 11 and is refused; one of 4
// then fills it exactly and is kept, and empty items still fit after that.
TEST(RunRecord, EvidenceBudget) {
    Record run(1000, 10);
    auto& ctx = *run.ctx;
    begin_step(ctx, "s");
    EXPECT_TRUE(
        add_evidence(ctx, 0, "a", EvidenceKind::Screenshot, "image/png", EvidenceBytes::image(std::string(6, 'a'))));
    EXPECT_FALSE(
        add_evidence(ctx, 0, "b", EvidenceKind::Screenshot, "image/png", EvidenceBytes::image(std::string(5, 'b'))));
    // A refused item takes nothing from the budget, which is why a smaller one can still be kept
    // after it.
    EXPECT_EQ(ctx.evidence_bytes, 6u);
    EXPECT_TRUE(add_evidence(ctx, 0, "c", EvidenceKind::Snapshot, "application/json",
                             EvidenceBytes::image(std::string(4, 'c'))));
    EXPECT_TRUE(add_evidence(ctx, 0, "d", EvidenceKind::Snapshot, "application/json", EvidenceBytes::image("")));
    // The last argument keeps the item out of the step's own list: it is the fourth in the run's
    // evidence, at index 3, while the step lists only 0, 1 and 2.
    auto run_level =
        add_evidence_item(ctx, 0, "t", EvidenceKind::Trace, "application/json", EvidenceBytes::image(""), false);
    EXPECT_TRUE(run_level.kept);
    EXPECT_EQ(run_level.index, 3u);
    EXPECT_EQ(ctx.evidence.size(), 4u);
    EXPECT_EQ(ctx.steps[0].evidence, (std::vector<uint64_t>{0, 1, 2}));
    // The refused "b" leaves no gap, so the indexes a step holds always point at kept items.
    EXPECT_EQ(ctx.evidence[1].part, "c");

    // Full evidence keeps everything and still counts.
    Record full(1000, 0, true);
    begin_step(*full.ctx, "s");
    EXPECT_TRUE(add_evidence(*full.ctx, 0, "a", EvidenceKind::Screenshot, "image/png",
                             EvidenceBytes::image(std::string(50, 'a'))));
    // The budget here is 0 and the 50 bytes are kept all the same, but they are still added to the
    // count.
    EXPECT_EQ(full.ctx->evidence_bytes, 50u);
}

// A sink that keeps copies of what it was given.
struct KeepingSink : EvidenceSink {
    std::vector<Evidence> items;
    // The copy has to be made during the call, since the run's own record ends up without the
    // bytes. As the method is noexcept, an exception from the copy would end the program.
    void put(const Evidence& item) noexcept override { items.push_back(item); }
};

// Both modes take the same three items of 6, 5 and 2 bytes under a budget of 10. Full evidence
// keeps all of them, 13 bytes in total; without it the second is refused and 6 + 2 = 8 remain.
TEST(RunRecord, KeptEvidenceGoesToTheSinkAsItIsTaken) {
    for (bool full : {false, true}) {
        auto sink = std::make_shared<KeepingSink>();
        Record run(1000, 10, full, nullptr, sink);
        auto& ctx = *run.ctx;
        begin_step(ctx, "s");
        EXPECT_TRUE(add_evidence(ctx, 0, "a.png", EvidenceKind::Screenshot, "image/png",
                                 EvidenceBytes::image(std::string(6, 'a'))));
        ASSERT_EQ(sink->items.size(), 1u) << "the bytes leave at once, not at the run's end";
        // Over the budget: refused without full evidence, and then the sink
        // never sees it.
        EXPECT_EQ(add_evidence(ctx, 0, "b.png", EvidenceKind::Screenshot, "image/png",
                               EvidenceBytes::image(std::string(5, 'b'))),
                  full);
        // The trace belongs to the run as a whole, but goes through the same budget and to the
        // same sink as a step's evidence.
        add_evidence_item(ctx, 0, "t.json", EvidenceKind::Trace, "application/json", EvidenceBytes::image("{}"), false);

        std::vector<std::string> parts, bytes;
        for (const auto& item : sink->items) {
            parts.push_back(item.part);
            bytes.push_back(item.bytes);
        }
        if (full) {
            EXPECT_EQ(parts, (std::vector<std::string>{"a.png", "b.png", "t.json"}));
            EXPECT_EQ(bytes, (std::vector<std::string>{"aaaaaa", "bbbbb", "{}"}));
            EXPECT_EQ(ctx.evidence_bytes, 13u);
        } else {
            EXPECT_EQ(parts, (std::vector<std::string>{"a.png", "t.json"}));
            EXPECT_EQ(bytes, (std::vector<std::string>{"aaaaaa", "{}"}));
            EXPECT_EQ(ctx.evidence_bytes, 8u);
        }
        EXPECT_EQ(sink->items.back().kind, EvidenceKind::Trace);
        EXPECT_EQ(sink->items.back().media_type, "application/json");
        // The run keeps each record, in the same order, without its bytes.
        ASSERT_EQ(ctx.evidence.size(), sink->items.size());
        // The sink's items and the run's records match index by index, so a refused item must be
        // absent from both.
        for (size_t i = 0; i < ctx.evidence.size(); ++i) {
            EXPECT_EQ(ctx.evidence[i].part, sink->items[i].part);
            EXPECT_EQ(ctx.evidence[i].step, 0u);
            EXPECT_TRUE(ctx.evidence[i].bytes.empty());
        }
        // The trace names step 0 in its record but is not in that step's list, so only the
        // screenshots count here.
        EXPECT_EQ(ctx.steps[0].evidence.size(), full ? 2u : 1u);
    }
}

TEST(RunRecord, PartNames) {
    Record plain;
    auto& p = *plain.ctx;
    begin_step(p, "start");
    const std::string id = p.run_id.text();
    // Without full evidence a name is the run's id and the number of items kept so far. The label
    // and the extension are left out.
    EXPECT_EQ(evidence_part_name(p, 0, std::string("x"), "png"), id + "-0");
    add_evidence(p, 0, evidence_part_name(p, 0, std::nullopt, "png"), EvidenceKind::Screenshot, "image/png",
                 EvidenceBytes::image("1"));
    // A refused item leaves the number for the next one.
    EXPECT_FALSE(add_evidence(p, 0, evidence_part_name(p, 0, std::nullopt, "png"), EvidenceKind::Screenshot,
                              "image/png", EvidenceBytes::image(std::string(200, 'x'))));
    // One item was kept and one of 200 bytes was refused by the budget of 100, so the next number
    // is 1, not 2.
    EXPECT_EQ(evidence_part_name(p, 0, std::nullopt, "png"), id + "-1");

    // With full evidence a name is made of the step's number counted from 1, with at least two
    // digits, the step's slug, the label's slug if there is one, and the extension.
    Record full(1000, 0, true);
    auto& f = *full.ctx;
    begin_step(f, "start");
    auto name = evidence_part_name(f, 0, std::nullopt, "png");
    EXPECT_EQ(name, "01-start.png");
    add_evidence(f, 0, name, EvidenceKind::Screenshot, "image/png", EvidenceBytes::image("1"));
    begin_step(f, "Log in");
    EXPECT_EQ(evidence_part_name(f, 1, std::nullopt, "png"), "02-log-in.png");
    EXPECT_EQ(evidence_part_name(f, 1, std::string("After submit!"), "jpg"), "02-log-in-after-submit.jpg");
    EXPECT_EQ(evidence_part_name(f, 1, std::nullopt, "snapshot.json"), "02-log-in.snapshot.json");
    // A name already used gets the first free number before its extension.
    add_evidence(f, 1, evidence_part_name(f, 1, std::nullopt, "snapshot.json"), EvidenceKind::Snapshot, "a",
                 EvidenceBytes::image("1"));
    // The first snapshot has to be added before this name is asked for, because a name counts as
    // used only once an item holds it. This one gets "-2".
    add_evidence(f, 1, evidence_part_name(f, 1, std::nullopt, "snapshot.json"), EvidenceKind::Snapshot, "a",
                 EvidenceBytes::image("2"));
    // The number stands before the whole of "snapshot.json", not before its last dot. Asking alone
    // reserves nothing, so "-3" stays free.
    EXPECT_EQ(evidence_part_name(f, 1, std::nullopt, "snapshot.json"), "02-log-in-3.snapshot.json");
    // Index 0 is the first step's image and index 1 the first snapshot, so the second snapshot is
    // at index 2.
    EXPECT_EQ(f.evidence[2].part, "02-log-in-2.snapshot.json");
    // Steps past 99 keep all their digits.
    for (int i = 0; i < 100; ++i) begin_step(f, "s");
    // Two steps and the hundred just begun make 102, so the last index is 101 and its number 102.
    EXPECT_EQ(evidence_part_name(f, 101, std::nullopt, "png"), "102-s.png");
}

TEST(RunRecord, Slugs) {
    // ASCII letters are lowered and digits kept. Each run of other bytes becomes one dash, so the
    // two bytes of "ü" give one, and dashes at either end are dropped. A slug has at most 48
    // characters: with 47 letters and "-b" the cut would end in the dash, which goes too and
    // leaves 47. When nothing is left, the slug is "step".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Schritt 2: Prüfen!", "schritt-2-pr-fen"},
        {"Ünïcode ✓", "n-code"},
        {std::string(60, 'a'), std::string(48, 'a')},
        {std::string(47, 'a') + "-b", std::string(47, 'a')},
        {"!?#", "step"},
        {"", "step"},
        {"Log_in__now", "log-in-now"},
        {"\x01\xFF", "step"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(part_slug(in), out) << in;
}

}  // namespace
}  // namespace mendrel::runner
