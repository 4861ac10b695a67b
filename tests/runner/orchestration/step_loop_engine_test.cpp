// The step loop fed by the real script engine: each app.* call of a script
// goes through run_steps and its answer back to the script.

#include <gtest/gtest.h>

#include "runner/operations/run_context/run_record.hpp"
#include "runner/orchestration/step_loop.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/engines/script/script_harness.hpp"
#include "runner/support/built_test.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;

struct EngineRun {
    explicit EngineRun(uint32_t max_actions, uint64_t max_output) {
        runner::TestInputs in;
        in.target = documents::Desktop{"calc", {}, {}};
        in.evidence = documents::EvidenceMode::off;
        in.bounds.max_actions = max_actions;
        in.bounds.max_output = max_output;
        auto t = test::built_test(std::move(in));
        ctx = std::make_unique<RunContext>(t, std::make_shared<RunOptions>(), RunControl::make(30s), Uuid::v7(),
                                           Clock::now());
        ctx->dispatcher = [this](RunContext&, const std::string& op,
                                 const std::vector<Json>& args) -> boost::asio::awaitable<StepResult<Json>> {
            dispatched.push_back(op + " " + json::write(Json(args)));
            co_return Json{{"ok", true}};
        };
    }
    testing::ScriptRun run(const std::string& script) {
        testing::RunOptions options;
        options.control = ctx->control;
        return testing::run_script(
            script,
            [this](const ScriptRequest& r) -> std::optional<ScriptReply> {
                auto a = rt.run(run_steps(*ctx, r.op, r.args, r.line));
                return a.is_error ? ScriptReply::err(a.error) : ScriptReply::ok(a.value);
            },
            options);
    }

    test::Runtime rt;
    std::vector<std::string> dispatched;
    std::unique_ptr<RunContext> ctx;
};

TEST(StepLoopEngine, ScriptsSeeAnswersBoundsAndTheRunsEnd) {
    EngineRun engine(2, 40);
    auto run = engine.run(
        "app.step('Log in \\u00dc \"q\"');\n"
        "print('hello', 1);\n"
        "app.softAssert(false, 'soft one');\n"
        "var a = app.click('#a');\n"
        "app.click({ css: '#b' });\n"
        "var caught = '';\n"
        "try { app.click('#c'); } catch (e) { caught = e.message; }\n"
        "print('\\u00e9'.repeat(30));\n"
        "app.step(caught);\n");
    const auto& ctx = *engine.ctx;
    ASSERT_EQ(ctx.steps.size(), 1u);
    EXPECT_EQ(ctx.steps[0].name, "Log in \xc3\x9c \"q\"");
    // The run ended at the third click: later requests are refused.
    EXPECT_EQ(engine.dispatched, (std::vector<std::string>{R"(click ["#a",null])", R"(click [{"css":"#b"},null])"}));
    EXPECT_EQ(ctx.output, "hello 1\n");
    ASSERT_EQ(ctx.soft_failures.size(), 1u);
    EXPECT_EQ(ctx.soft_failures[0].message, "soft one");
    EXPECT_EQ(ctx.soft_failures[0].line, 3u);
    EXPECT_EQ(ctx.control->failure(), (RunFailure{"bounds: more than 2 actions", 7, false, RunOutcome::Error}));
    // The run's end reaches the script by whichever comes first: the print
    // after it refused with "the run has ended", or the stop of the engine
    // that a recorded failure sets.
    ASSERT_TRUE(run.result);
    EXPECT_TRUE(*run.result == (ScriptError{"the run has ended", 8}) || run.result->message == "interrupted")
        << run.result->message;
}

TEST(StepLoopEngine, PrintsAreCutAtCharacterBoundaries) {
    EngineRun engine(10, 40);
    engine.run("print('hello', 1);\nprint('\\u00e9'.repeat(30));\nprint('more');\n");
    // 12 bytes of room before the marker: six whole characters.
    EXPECT_EQ(engine.ctx->output, "hello 1\n" + std::string("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9") +
                                      "\n[output truncated]\n");
    EXPECT_TRUE(engine.ctx->output_truncated);
}

}  // namespace
}  // namespace mendrel::runner
