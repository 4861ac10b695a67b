// find, waitFor and wait in a desktop test, against the scripted desktop
// run: the refusals of bad arguments (nothing reaches the worker), the
// answers, and the waits on the test clock.

#include "runner/operations/dispatch/desktop_ops.hpp"

#include <gtest/gtest.h>

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;
using namespace desktop_ops;

TEST_F(DesktopOps, LocateAndWaitRefuseBadArgumentsBeforeAnythingIsSent) {
    const std::string css_refusal = R"({ css: "#a" } is a browser selector; desktop tests select by { role, name }, )"
                                    R"({ text }, { automationId } or { ocr })";
    const std::string options_keys = "options must be an object such as { count: \u2026 }, not 2";
    const Refusal cases[] = {
        // find and waitFor
        {"find", {}, "invalid selector null"},
        {"find", {Json::array()}, "selector array must not be empty"},
        {"find", {Json("#a")}, css_refusal},
        {"waitFor", {kOk, Json(5)}, "options must be an object such as { timeout: \u2026 }, not 5"},
        {"waitFor", {kOk, Json{{"delay", 1}}}, "unknown option \"delay\" (known: timeout, state)"},
        {"waitFor", {kOk, Json{{"state", "gone\""}}}, "unknown state \"gone\\\"\""},
        {"waitFor", {Json{{"url", 5}}}, "url must be a string"},
        {"waitFor", {Json{{"url", "/a"}}},
         "waitFor({ url }) is for browser tests; desktop tests wait for a window with waitFor({ window })"},
        {"waitFor", {Json{{"window", 5}}}, "window must be a string"},
        // wait over the run's limit of 2.5 s
        {"wait", {Json(2501)}, "bounds: explicit waits exceed 2.5s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + json::write(Json(c.args)));
        auto answer = call(c.op, c.args);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message, c.text);
        EXPECT_EQ(answer.error().kind, StepError::Kind::Error);
    }
    EXPECT_TRUE(desktop->sent().empty());
    EXPECT_TRUE(desktop->element_actions().empty());
    EXPECT_EQ(ctx->explicit_wait_ms, 0u);
}

TEST_F(DesktopOps, FindDescribesWhatTheWorkerFoundWithSecretsMasked) {
    // No match: null at once, one request per alternative.
    desktop->answer(Json(nullptr));
    desktop->answer(Json(nullptr));
    EXPECT_EQ(send("find", {Json::array({kOk, Json{{"text", "Cancel"}}})}), "null");
    // The second alternative matches: its description, the secret masked,
    // and the fallback line in the output.
    desktop->answer(Json(nullptr));
    desktop->answer(element(7, "pay hunter2", false));
    auto found = call("find", {Json::array({kOk, Json{{"name", "pay"}}})});
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(found.value()["name"], "pay <secret:pw>");
    EXPECT_EQ(found.value()["visible"], false);
    EXPECT_EQ(found.value()["selector"], (Json{{"name", "pay"}}));
    EXPECT_EQ(ctx->output,
              "selector fallback: matched #2 { name: \"pay\" } after primary { role: \"button\", name: \"OK\" } missed\n");
    EXPECT_EQ(desktop->sent().size(), 4u);
}

TEST_F(DesktopOps, WindowWaitMatchesTitlesWithoutCaseAndNamesTheOpenOnes) {
    desktop->answer(Json::array({window("Calculator")}));
    desktop->answer(Json::array({window("Calculator"), window("Untitled - NOTEPAD")}));
    EXPECT_EQ(send("waitFor", {Json{{"window", "note"}}}), "\"Untitled - NOTEPAD\"");
    EXPECT_EQ(desktop->sent_json(), (std::vector<Json>{Json{{"op", "windows"}}, Json{{"op", "windows"}}}));

    // The timeout: the last list read is named, each title quoted.
    for (int i = 0; i < 3; ++i) desktop->answer(Json::array({window("Calc \"1\""), window("Paint")}));
    EXPECT_EQ(send("waitFor", {Json{{"window", "Word"}}, Json{{"timeout", 300}}}),
              "no window titled \"Word\" appeared (open: \"Calc \\\"1\\\"\", \"Paint\")");
    desktop->answer(Json::array());
    EXPECT_EQ(send("waitFor", {Json{{"window", "Word"}}, Json{{"timeout", 0}}}),
              "no window titled \"Word\" appeared (open: none)");
    // A window with other keys is a selector.
    desktop->answer(element(4, "Word"));
    auto sel = call("waitFor", {Json{{"window", "Word"}, {"name", "Word"}}});
    ASSERT_TRUE(sel.ok()) << sel.error().message;
    EXPECT_EQ(sel.value()["name"], "Word");
}

TEST_F(DesktopOps, SelectorWaitsReadTheStateAndTimeOut) {
    // Hidden: reached at once when nothing matches.
    desktop->answer(Json(nullptr));
    EXPECT_EQ(send("waitFor", {kOk, Json{{"state", "hidden"}}}), "null");
    // Attached reads "present" on the desktop; a state of 5 waits for visible.
    for (int i = 0; i < 3; ++i) desktop->answer(Json(nullptr));
    EXPECT_EQ(send("waitFor", {kOk, Json{{"state", "attached"}, {"timeout", 300}}}),
              "{ role: \"button\", name: \"OK\" } did not become present within 0.3s");
    desktop->answer(element(2, "OK", false));
    desktop->answer(element(2, "OK", true));
    auto seen = call("waitFor", {kOk, Json{{"state", 5}}});
    ASSERT_TRUE(seen.ok()) << seen.error().message;
    EXPECT_EQ(seen.value()["visible"], true);
}

TEST_F(DesktopOps, ImageTemplateWaitsLookAtAScreenshotEvery150ms) {
    const Json logo = Json{{"image", "logo.png"}};
    const std::string screen_with = gradient_png(60, 50);  // the template at (20, 10)
    const std::string screen_without = gradient_png(6, 6);
    // Visible: two screens without the template, then one with it. Each
    // look is one screenshot, 150 ms apart; the answer is the match.
    desktop->answer(image_answer(screen_without));
    desktop->answer(image_answer(screen_without));
    desktop->answer(image_answer(screen_with));
    auto start = Clock::now();
    auto found = call("waitFor", {logo});
    ASSERT_TRUE(found.ok()) << found.error().message;
    EXPECT_EQ(Clock::now() - start, 300ms);
    EXPECT_EQ(desktop->sent_json(), std::vector<Json>(3, Json{{"op", "screenshot"}, {"jpeg_quality", nullptr}}));
    EXPECT_EQ(found.value()["selector"], logo);
    EXPECT_EQ(found.value()["tag"], "image");
    EXPECT_EQ(found.value()["name"], "logo.png");
    EXPECT_EQ(found.value()["visible"], true);
    EXPECT_EQ(found.value()["x"], 20);
    EXPECT_EQ(found.value()["y"], 10);
    EXPECT_EQ(found.value()["width"], 8);
    EXPECT_EQ(found.value()["height"], 6);

    // Hidden: reached when a look no longer finds it.
    desktop->answer(image_answer(screen_with));
    desktop->answer(image_answer(screen_without));
    EXPECT_EQ(send("waitFor", {logo, Json{{"state", "hidden"}}}), "null");

    // The timeout, with the state words of a single template: the attached
    // state reads present.
    // A timeout of 300 ms looks at 0, 150 and 300 ms; one of 0 looks once.
    struct Case {
        Json options;
        std::string screen;
        size_t looks;
        std::string text;
    };
    const Case timeouts[] = {
        {Json{{"timeout", 300}}, screen_without, 3, "{ image: \"logo.png\" } did not become visible within 0.3s"},
        {Json{{"timeout", 300}, {"state", "attached"}}, screen_without, 3,
         "{ image: \"logo.png\" } did not become present within 0.3s"},
        {Json{{"timeout", 300}, {"state", "hidden"}}, screen_with, 3,
         "{ image: \"logo.png\" } did not become hidden within 0.3s"},
        {Json{{"timeout", 0}}, screen_without, 1, "{ image: \"logo.png\" } did not become visible within 0s"},
    };
    for (const auto& c : timeouts) {
        SCOPED_TRACE(json::write(c.options));
        for (size_t i = 0; i < c.looks; ++i) desktop->answer(image_answer(c.screen));
        const size_t before = desktop->sent().size();
        auto answer = call("waitFor", {logo, c.options});
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), StepError::fail(c.text));
        EXPECT_EQ(desktop->sent().size(), before + c.looks);
    }

    // A template the test does not have, and a screenshot that is no PNG:
    // their errors end the wait at the first look.
    const size_t looks = desktop->sent().size();
    EXPECT_EQ(send("waitFor", {Json{{"image", "missing.png"}}, Json{{"timeout", 300}}}),
              "missing.png is not one of the test's files");
    EXPECT_EQ(desktop->sent().size(), looks);
    desktop->answer(Json{{"data", encode_base64("not a png")}, {"media_type", "image/png"}, {"width", 1}, {"height", 1}});
    EXPECT_TRUE(send("waitFor", {logo}).starts_with("screenshot: "));
    EXPECT_EQ(desktop->sent().size(), looks + 1);
}

TEST_F(DesktopOps, ARecordedFailureEndsAWaitAtItsNextPass) {
    desktop->link->on_call = [this](const desktop::Op&) {
        ctx->control->record_failure(RunFailure{"cancelled", std::nullopt, false, RunOutcome::Error});
    };
    desktop->answer(Json::array());
    auto answer = call("waitFor", {Json{{"window", "Word"}}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), StepError::aborted());
    EXPECT_EQ(desktop->sent().size(), 1u);
}

TEST_F(DesktopOps, ExplicitWaitsAddUpToTheRunsLimit) {
    for (const Json& nothing : {Json(0), Json(-1), Json(nullptr), Json("abc")}) EXPECT_EQ(send("wait", {nothing}), "null");
    EXPECT_EQ(ctx->explicit_wait_ms, 0u);
    const auto before = Clock::now();
    EXPECT_EQ(send("wait", {Json(1.9)}), "null");
    EXPECT_EQ(send("wait", {Json(2000)}), "null");
    EXPECT_GE(Clock::now() - before, 2001ms);
    EXPECT_EQ(ctx->explicit_wait_ms, 2001u);
    EXPECT_EQ(send("wait", {Json(500)}), "bounds: explicit waits exceed 2.5s");
    EXPECT_EQ(ctx->explicit_wait_ms, 2001u);
    EXPECT_EQ(send("wait", {Json(499)}), "null");
    EXPECT_EQ(ctx->explicit_wait_ms, 2500u);
    EXPECT_EQ(send("wait", {Json(1e300)}), "bounds: explicit waits exceed 2.5s");
}

TEST_F(DesktopOps, AWaitPastThePhaseDeadlineEndsThere) {
    TestInputs in = ops_test();
    in.bounds.wait_limit = 1h;
    ctx->test = test::built_test(std::move(in));
    ctx->control = RunControl::make(1s);
    auto answer = call("wait", {Json(5000)});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), StepError::aborted());
    EXPECT_EQ(ctx->explicit_wait_ms, 5000u);
}

}  // namespace
}  // namespace mendrel::runner
