/*
 * Checks what a step of a run keeps as evidence and how the step is closed, by playing runs
 * against a desktop whose worker answers are scripted. Such a test queues the answers first, in
 * the order the capture asks for them, then opens a step with begin_step and drives finish_step or
 * evidence_step_task on the test runtime. The results are read from the run context: its steps,
 * and the evidence list that the steps point into by index. The snapshot's text form is checked
 * without a run, from JSON values alone.
 */
#include "runner/operations/run_context/step_evidence.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/built_test.hpp"
#include "runner/support/scripted_desktop.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

TEST(StepEvidence, SnapshotTextIsPrettySortedAndHasNoFinalNewline) {
    const Json pages = json::parse(R"({"url":"http://127.0.0.1/a","title":"Übersicht \"1\"","tree":"old",)"
                                   R"("pages":[{"url":"u1","title":""},{"url":"u2","title":"t\u0001\\"}],"z":{},"a":[]})");
    const Json tree = json::parse(R"({"role":"WebArea","name":"✓ done","children":[{"role":"button","name":"OK"}]})");
    const std::string text = snapshot_json_text(snapshot_document(pages, tree));
    EXPECT_EQ(text,
              "{\n"
              "  \"a\": [],\n"
              "  \"pages\": [\n"
              "    {\n"
              "      \"title\": \"\",\n"
              "      \"url\": \"u1\"\n"
              "    },\n"
              "    {\n"
              "      \"title\": \"t\\u0001\\\\\",\n"
              "      \"url\": \"u2\"\n"
              "    }\n"
              "  ],\n"
              "  \"title\": \"Übersicht \\\"1\\\"\",\n"
              "  \"tree\": {\n"
              "    \"children\": [\n"
              "      {\n"
              "        \"name\": \"OK\",\n"
              "        \"role\": \"button\"\n"
              "      }\n"
              "    ],\n"
              "    \"name\": \"✓ done\",\n"
              "    \"role\": \"WebArea\"\n"
              "  },\n"
              "  \"url\": \"http://127.0.0.1/a\",\n"
              "  \"z\": {}\n"
              "}");
    // The text reads back as the same document.
    EXPECT_EQ(json::parse(text), snapshot_document(pages, tree));
}

// A null page counts as an empty object, and the tree is put in as given, even when it is an empty
// array or null.
TEST(StepEvidence, SnapshotDocumentOfAnEmptyPageObject) {
    EXPECT_EQ(snapshot_json_text(snapshot_document(Json::object(), Json::array())), "{\n  \"tree\": []\n}");
    EXPECT_EQ(snapshot_json_text(snapshot_document(Json(), Json())), "{\n  \"tree\": null\n}");
}

// A run on the scripted desktop: each capture is one worker answer, in the
// order screenshot, [JPEG retake], tree, window list.
struct DesktopRun {
    // The budget max_evidence is in bytes. The secrets map names to values, and a name is what
    // replaces its value in a masked snapshot.
    DesktopRun(documents::EvidenceMode mode, uint64_t max_evidence, bool full = false,
               std::map<std::string, std::string> secrets = {}) {
        runner::TestInputs in;
        in.target = documents::Desktop{"calc", {}, {}};
        in.evidence = mode;
        in.bounds.max_evidence = max_evidence;
        in.secrets = runner::TestSecrets{.known = std::move(secrets)};
        auto o = std::make_shared<RunOptions>();
        o->full_evidence = full;
        auto t = test::built_test(std::move(in));
        ctx = std::make_unique<RunContext>(t, o, RunControl::make(1h), Uuid::v7(), Clock::now());
        // The surface is set directly to the scripted desktop that the test also holds, so answers
        // can still be queued after construction and the calls made can be read from sent().
        ctx->surface = Surface{Surface::Desktop{desktop}};
    }
    // The bytes travel as base64 and are compared raw once kept. They need not be a real picture:
    // "PNG" comes back as the same three letters.
    void answer_shot(const std::string& bytes, const char* media = "image/png") {
        desktop->answer(Json{{"data", encode_base64(bytes)}, {"media_type", media}, {"width", 1}, {"height", 1}});
    }
    // Queues two answers, because a snapshot takes two calls: the tree first, then the window
    // list. The window's title is what the snapshot later shows as "app" and "title".
    void answer_tree(Json tree = Json{{"role", "window"}, {"name", "Calc"}}) {
        desktop->answer(std::move(tree));
        desktop->answer(Json::array({Json{{"title", "Calculator"},
                                          {"process_id", 1},
                                          {"process", "calc.exe"},
                                          {"bounds", Json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}}}));
    }
    // The media types in the order the evidence was kept, which shows both what was taken and
    // whether the picture came before the snapshot.
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const auto& e : ctx->evidence) out.push_back(e.media_type);
        return out;
    }

    // Members are destroyed in reverse order, so the context goes first and the runtime last. The
    // desktop is built by its initializer before the constructor's body hands it to the context.
    test::Runtime rt;
    std::shared_ptr<test::ScriptedDesktop> desktop = std::make_shared<test::ScriptedDesktop>();
    std::unique_ptr<RunContext> ctx;
};

// Whether evidence is taken depends on the mode, the full-evidence option and the step's outcome
// together.
TEST(StepEvidence, WhichStepsGetEvidence) {
    using documents::EvidenceMode;
    struct Case {
        EvidenceMode mode;
        bool full;
        StepOutcome outcome;
        bool taken;
    };
    // A passed step gets nothing under failure or trace. Under failure, NotRun counts like a
    // failed step. Full evidence overrides even the off mode.
    const Case cases[] = {
        {EvidenceMode::off, false, StepOutcome::Failed, false},
        {EvidenceMode::failure, false, StepOutcome::Passed, false},
        {EvidenceMode::trace, false, StepOutcome::Passed, false},
        {EvidenceMode::failure, false, StepOutcome::Failed, true},
        {EvidenceMode::trace, false, StepOutcome::Error, true},
        {EvidenceMode::failure, false, StepOutcome::NotRun, true},
        {EvidenceMode::always, false, StepOutcome::Passed, true},
        {EvidenceMode::off, true, StepOutcome::Passed, true},
    };
    for (const auto& c : cases) {
        // The budget of 1 << 20 is 1048576 bytes, far above these few, so that it never decides a
        // case.
        DesktopRun run(c.mode, 1 << 20, c.full);
        // Answers are queued even where no evidence is expected; the empty sent() checked below
        // then shows that the worker was not asked at all.
        run.answer_shot("PNG");
        run.answer_tree();
        begin_step(*run.ctx, "Log in");
        // The error text and the line are recorded on the step whatever the outcome, a passed one
        // included.
        run.rt.run(finish_step(*run.ctx, c.outcome, std::string("why"), 12));
        const Step& step = run.ctx->steps[0];
        EXPECT_FALSE(run.ctx->step_open);
        EXPECT_EQ(step.result, c.outcome);
        EXPECT_EQ(step.error, "why");
        EXPECT_EQ(step.line, 12u);
        if (c.taken) {
            EXPECT_EQ(run.kinds(), (std::vector<std::string>{"image/png", "application/json"}));
            // A step holds indexes into the context's evidence list, not the evidence itself: 0 is
            // the picture, 1 the snapshot.
            EXPECT_EQ(step.evidence, (std::vector<uint64_t>{0, 1}));
            EXPECT_EQ(run.ctx->evidence[0].bytes, "PNG");
        } else {
            EXPECT_TRUE(run.ctx->evidence.empty());
            EXPECT_TRUE(run.desktop->sent().empty());
        }
    }
    // Full evidence names the parts after the step.
    DesktopRun full(EvidenceMode::off, 0, true);
    // The budget is 0 here and both parts are still kept, so full evidence is not held to
    // max_evidence.
    full.answer_shot("PNG");
    full.answer_tree();
    begin_step(*full.ctx, "Log in");
    full.rt.run(finish_step(*full.ctx, StepOutcome::Passed, std::nullopt, std::nullopt));
    ASSERT_EQ(full.ctx->evidence.size(), 2u);
    // The part is the step's number in two digits and its name in lower case with a hyphen for the
    // space: "Log in" as first step gives 01-log-in.
    EXPECT_EQ(full.ctx->evidence[0].part, "01-log-in.png");
    EXPECT_EQ(full.ctx->evidence[1].part, "01-log-in.snapshot.json");
    EXPECT_EQ(full.ctx->evidence[1].bytes,
              "{\n  \"app\": \"Calculator\",\n  \"title\": \"Calculator\",\n  \"tree\": {\n    \"name\": \"Calc\",\n"
              "    \"role\": \"window\"\n  }\n}");
}

TEST(StepEvidence, BudgetRetakesAsJpegAndDropsWhatDoesNotFit) {
    using documents::EvidenceMode;
    // The PNG does not fit, the JPEG does; the snapshot still fits.
    DesktopRun jpeg(EvidenceMode::always, 400);
    // 500 bytes exceed the budget of 400. The JPEG's 100 and the snapshot's 108 make 208, which
    // fits.
    jpeg.answer_shot(std::string(500, 'p'));
    jpeg.answer_shot(std::string(100, 'j'), "image/jpeg");
    jpeg.answer_tree();
    begin_step(*jpeg.ctx, "s");
    jpeg.rt.run(finish_step(*jpeg.ctx, StepOutcome::Passed, std::nullopt, std::nullopt));
    EXPECT_EQ(jpeg.kinds(), (std::vector<std::string>{"image/jpeg", "application/json"}));
    EXPECT_EQ(jpeg.ctx->evidence[0].kind, EvidenceKind::Screenshot);

    // Neither picture fits; the snapshot is still taken.
    DesktopRun none(EvidenceMode::always, 150);
    // Both 500 and 200 exceed 150, while the snapshot's 108 bytes fit. A dropped picture must not
    // be charged to the budget, or nothing would be left for the snapshot.
    none.answer_shot(std::string(500, 'p'));
    none.answer_shot(std::string(200, 'j'), "image/jpeg");
    none.answer_tree();
    begin_step(*none.ctx, "s");
    none.rt.run(finish_step(*none.ctx, StepOutcome::Passed, std::nullopt, std::nullopt));
    EXPECT_EQ(none.kinds(), (std::vector<std::string>{"application/json"}));

    // A failed screenshot gets no JPEG retake; the snapshot comes next.
    DesktopRun failed(EvidenceMode::always, 1000);
    failed.desktop->answer(desktop::CallError::worker("no window"));
    failed.answer_tree();
    begin_step(*failed.ctx, "s");
    failed.rt.run(finish_step(*failed.ctx, StepOutcome::Passed, std::nullopt, std::nullopt));
    EXPECT_EQ(failed.kinds(), (std::vector<std::string>{"application/json"}));
    // The three calls are the screenshot, the tree and the window list. A retake would have been a
    // fourth and would have used up the answer meant for the tree.
    EXPECT_EQ(failed.desktop->sent().size(), 3u);
}

TEST(StepEvidence, SnapshotIsMaskedBeforeItIsKept) {
    // The quote, the backslash and the control character are all escaped in JSON text, so a search
    // for the raw secret in the finished text would miss it. Masking has to work on the values
    // before they are written out.
    const std::string secret = "p\"a\\s\x01s";
    DesktopRun run(documents::EvidenceMode::always, 1 << 20, false, {{"pw", secret}});
    run.answer_shot("PNG");
    run.answer_tree(Json{{"name", "value " + secret}, {"role", "edit"}});
    begin_step(*run.ctx, "s");
    run.rt.run(finish_step(*run.ctx, StepOutcome::Passed, std::nullopt, std::nullopt));
    ASSERT_EQ(run.ctx->evidence.size(), 2u);
    // Parsed back so that the comparison is on the plain value, not on its escaped form.
    const auto doc = json::parse(run.ctx->evidence[1].bytes);
    EXPECT_EQ(doc["tree"]["name"], "value <secret:pw>");
}

// evidence_step_task closes a phase: it takes the failure, if there is one, settles the step it
// belongs to and returns the phase's outcome with its message.
TEST(StepEvidence, ClosingTheStepOfAPhase) {
    using documents::EvidenceMode;
    const RunFailure failed{"click: gone", 7, false, RunOutcome::Failed};
    const RunFailure stop{"stopped after step a", std::nullopt, true, RunOutcome::Passed};
    {
        // No failure and no open step: nothing changes.
        DesktopRun run(EvidenceMode::off, 0);
        EXPECT_EQ(run.rt.run(evidence_step_task(*run.ctx, std::nullopt)), (PhaseOutcome{StepOutcome::Passed, {}}));
        EXPECT_TRUE(run.ctx->steps.empty());
    }
    {
        // A failure before any step rests on "start".
        DesktopRun run(EvidenceMode::off, 0);
        EXPECT_EQ(run.rt.run(evidence_step_task(*run.ctx, failed)),
                  (PhaseOutcome{StepOutcome::Failed, std::string("click: gone")}));
        ASSERT_EQ(run.ctx->steps.size(), 1u);
        EXPECT_EQ(run.ctx->steps[0].name, "start");
        EXPECT_EQ(run.ctx->steps[0].result, StepOutcome::Failed);
        EXPECT_EQ(run.ctx->steps[0].line, 7u);
    }
    {
        // A closed last step is opened again and closed with the failure.
        DesktopRun run(EvidenceMode::off, 0);
        begin_step(*run.ctx, "a");
        run.rt.run(finish_step(*run.ctx, StepOutcome::Passed, std::nullopt, std::nullopt));
        run.rt.run(evidence_step_task(*run.ctx, failed));
        // Still one step: the failure overwrites the passed result of "a" instead of adding a
        // "start" step, which is for a run with no steps.
        ASSERT_EQ(run.ctx->steps.size(), 1u);
        EXPECT_EQ(run.ctx->steps[0].error, "click: gone");
    }
    {
        // A requested stop closes the open step as passed, without evidence
        // under the failure mode.
        DesktopRun run(EvidenceMode::failure, 1 << 20);
        // No answers are queued, as a passed step under the failure mode asks the desktop for
        // nothing.
        begin_step(*run.ctx, "a");
        EXPECT_EQ(run.rt.run(evidence_step_task(*run.ctx, stop)),
                  (PhaseOutcome{StepOutcome::Passed, std::string("stopped after step a")}));
        EXPECT_EQ(run.ctx->steps[0].result, StepOutcome::Passed);
        EXPECT_TRUE(run.ctx->evidence.empty());
        // With no step open, the stop changes nothing.
        EXPECT_EQ(run.rt.run(evidence_step_task(*run.ctx, stop)).message, "stopped after step a");
        // Unlike a failure, a stop neither reopens the closed step nor adds one; only its message
        // is passed on.
        EXPECT_EQ(run.ctx->steps.size(), 1u);
    }
}

}  // namespace
}  // namespace mendrel::runner
