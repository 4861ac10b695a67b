// The pointer and text-entry operations in a desktop test, against the
// scripted desktop run: the refusals of bad arguments (nothing reaches the
// worker), what each operation hands to the desktop, and the settle pause.

#include "runner/operations/dispatch/desktop_ops.hpp"

#include <gtest/gtest.h>

namespace mendrel::runner {
namespace {

using json::Json;
using namespace std::chrono_literals;
using namespace desktop_ops;

// Each row is a call that must be refused from its arguments alone. Where two arguments are bad,
// the expected text also fixes which of them is reported, so changing the order in which an
// operation reads its arguments breaks a row here.
TEST_F(DesktopOps, ElementOpsRefuseBadArgumentsBeforeAnythingIsSent) {
    // A bare string such as "#a" is read as a CSS selector, which is why the refusal shows it in
    // the { css } form.
    const std::string css_refusal = R"({ css: "#a" } is a browser selector; desktop tests select by { role, name }, )"
                                    R"({ text }, { automationId } or { ocr })";
    // The example key is the first option the operation knows: count for click, x for scroll, keys
    // for typeText.
    const std::string options_keys = "options must be an object such as { count: \u2026 }, not 2";
    const Refusal cases[] = {
        // click
        {"click", {Json(nullptr), Json(2)}, "invalid selector null"},
        {"click", {kOk, Json(2)}, options_keys},
        {"click", {kOk, Json{{"delay", 100}}}, "unknown option \"delay\" (known: count, button)"},
        {"click", {kOk, Json{{"count", 1.5}}}, "click: count must be a positive integer"},
        {"click", {kOk, Json{{"count", -1}}}, "click: count must be a positive integer"},
        {"click", {kOk, Json{{"count", "2"}}}, "click: count must be a positive integer"},
        {"click", {kOk, Json{{"count", 2}, {"button", "Right"}}},
         "unknown button \"Right\" (expected \"left\", \"right\", or \"middle\")"},
        {"click", {kOk, Json{{"button", 2}}}, "button must be \"left\", \"right\", or \"middle\", not 2"},
        {"click", {Json("#a")}, css_refusal},
        // clickAt, hover, drag
        {"clickAt", {Json("a"), Json(1)}, "clickAt needs numeric x and y"},
        {"clickAt", {Json(1)}, "clickAt needs numeric x and y"},
        {"hover", {Json(5)}, "invalid selector 5"},
        {"drag", {Json(nullptr), kOk}, "invalid selector null"},
        {"drag", {kOk, Json(nullptr)}, "invalid selector null"},
        {"drag", {kOk, Json("#a")}, css_refusal},
        // scroll: the amounts before the selector
        {"scroll", {kOk}, "scroll needs how far, such as { y: 400 }"},
        {"scroll", {Json(5), Json(400)}, "options must be an object such as { x: \u2026 }, not 400"},
        {"scroll", {kOk, Json{{"top", 1}}}, "unknown option \"top\" (known: x, y)"},
        {"scroll", {kOk, Json{{"y", "400"}}}, "scroll: y must be a number of pixels"},
        {"scroll", {Json(5), Json{{"y", 1}}}, "invalid selector 5"},
        // fill, clear, check, select: the selector before the value, the
        // wanted state and the options before the selector
        {"fill", {Json(nullptr), Json{{"secret", "nope"}}}, "invalid selector null"},
        {"fill", {kOk, Json{{"secret", "nope"}}}, "\"nope\" is not one of the test's secrets"},
        {"fill", {kOk, Json{{"secret", "token"}}}, "token has no value here: not for monitors"},
        {"fill", {kOk, Json{{"value", "x"}}}, "a text or app.secret(name) is expected"},
        {"fill", {kOk, Json{{"secret", 5}}}, "a text or app.secret(name) is expected"},
        {"clear", {Json::array()}, "selector array must not be empty"},
        {"check", {Json(nullptr), Json(1)}, "check takes true or false, not 1"},
        {"check", {kOk, Json("yes")}, "check takes true or false, not \"yes\""},
        {"select", {Json(nullptr), Json::array({true})}, "select takes an option or a list of options, not true"},
        {"select", {kOk}, "select takes an option or a list of options, not null"},
        {"select", {kOk, Json{{"a", 1}}}, "select takes an option or a list of options, not {\"a\":1}"},
        // press and typeText
        {"press", {Json("Control+Alt+Delete")}, "\"Control+Alt+Delete\" goes to the Windows shell, not the app"},
        {"press", {Json("alt+tab")}, "\"alt+tab\" goes to the Windows shell, not the app"},
        {"press", {Json("Win+R")}, "\"Win+R\" goes to the Windows shell, not the app"},
        {"typeText", {Json{{"secret", "nope"}}}, "\"nope\" is not one of the test's secrets"},
        {"typeText", {Json("a"), Json(5)}, "options must be an object such as { keys: \u2026 }, not 5"},
        {"typeText", {Json("a"), Json{{"delay", 1}}}, "unknown option \"delay\" (known: keys)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + json::write(Json(c.args)));
        auto answer = call(c.op, c.args);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message, c.text);
        // Bad arguments give an Error, the kind kept apart from Fail, which is what an action that
        // was tried and did not succeed gives.
        EXPECT_EQ(answer.error().kind, StepError::Kind::Error);
    }
    // Checked once after the loop: the desktop is the same for all rows, so a request or action
    // let through by any of them would still show.
    EXPECT_TRUE(desktop->sent().empty());
    EXPECT_TRUE(desktop->element_actions().empty());
    // Refused calls add nothing to the run's count of explicit waiting either.
    EXPECT_EQ(ctx->explicit_wait_ms, 0u);
}

TEST_F(DesktopOps, ElementActionsReachTheDesktopRunWithTheirArguments) {
    EXPECT_EQ(send("click", {kOk}), "null");
    // Seven is brought down to three clicks, and the 0 of the next call is brought up to one.
    // Negative, fractional and text counts are refused instead, as the table above shows.
    EXPECT_EQ(send("click", {kOk, Json{{"count", 7}, {"button", "right"}}}), "null");
    EXPECT_EQ(send("click", {kOk, Json{{"count", 0}}}), "null");
    EXPECT_EQ(send("hover", {kOk}), "null");
    // The secret is resolved before the desktop sees it: the action carries the value itself plus
    // a mark that it is secret. The next two calls show that a missing value fills an empty text
    // and that the number 12 is filled as "12".
    EXPECT_EQ(send("fill", {kOk, Json{{"secret", "pw"}}}), "null");
    EXPECT_EQ(send("fill", {kOk}), "null");
    EXPECT_EQ(send("fill", {kOk, Json(12)}), "null");
    EXPECT_EQ(send("clear", {kOk}), "null");
    // With no wanted state given, check means true.
    EXPECT_EQ(send("check", {kOk}), "null");
    EXPECT_EQ(send("check", {kOk, Json(false)}), "null");
    // Numbers in the list become text, so 2 arrives as "2"; a single option, as in the next call,
    // arrives as a list of one.
    EXPECT_EQ(send("select", {kOk, Json::array({"a", 2})}), "null");
    EXPECT_EQ(send("select", {kOk, Json(3)}), "null");
    EXPECT_EQ(send("scroll", {kOk, Json{{"y", -12.5}}}), "null");
    EXPECT_EQ(send("drag", {kOk, Json{{"name", "Bin"}}}), "null");

    const auto calls = desktop->element_actions();
    // Ends the test on a wrong number of calls, because the checks below index the list by the
    // order of the sends above.
    ASSERT_EQ(calls.size(), 14u);
    for (const auto& c : calls) EXPECT_EQ(c.target, (Selector{sel::Role{"button", "OK"}}));
    // std::get throws if the action is of another type, so the type is checked along with the
    // fields.
    auto click = [&](size_t i) { return std::get<act::Click>(calls[i].action); };
    EXPECT_EQ(std::make_pair(click(0).count, click(0).button), std::make_pair(1u, MouseButton::left));
    EXPECT_EQ(std::make_pair(click(1).count, click(1).button), std::make_pair(3u, MouseButton::right));
    EXPECT_EQ(click(2).count, 1u);
    EXPECT_TRUE(std::holds_alternative<act::Hover>(calls[3].action));
    EXPECT_EQ(std::get<act::Fill>(calls[4].action).text, "hunter2");
    EXPECT_TRUE(std::get<act::Fill>(calls[4].action).secret);
    EXPECT_EQ(std::get<act::Fill>(calls[5].action).text, "");
    EXPECT_FALSE(std::get<act::Fill>(calls[5].action).secret);
    EXPECT_EQ(std::get<act::Fill>(calls[6].action).text, "12");
    EXPECT_TRUE(std::holds_alternative<act::Clear>(calls[7].action));
    EXPECT_TRUE(std::get<act::Check>(calls[8].action).checked);
    EXPECT_FALSE(std::get<act::Check>(calls[9].action).checked);
    EXPECT_EQ(std::get<act::Select>(calls[10].action).options, (std::vector<std::string>{"a", "2"}));
    EXPECT_EQ(std::get<act::Select>(calls[11].action).options, (std::vector<std::string>{"3"}));
    // The amount that was not given counts as 0.
    EXPECT_EQ(std::get<act::Scroll>(calls[12].action).dx, 0.0);
    EXPECT_EQ(std::get<act::Scroll>(calls[12].action).dy, -12.5);
    // The drop target travels inside the action, while the call's own target is the element
    // dragged. A selector with only a name becomes a role selector whose role is left open.
    EXPECT_EQ(std::get<act::Drag>(calls[13].action).to, (Selector{sel::Role{std::nullopt, "Bin"}}));
    // The action's waits end 10 s from when it started at most.
    for (const auto& c : calls) EXPECT_LE(c.deadline - Clock::now(), 10s);
    // Actions on elements are handed to the desktop run as such and do not appear among the plain
    // worker requests.
    EXPECT_TRUE(desktop->sent().empty());
}

TEST_F(DesktopOps, SettlesAfterActionsButNotAfterAClear) {
    // Measures the whole call, settle pause included, and checks on the way that it succeeded; a
    // refused call would be quick and prove nothing.
    auto timed = [&](const std::string& op, std::vector<Json> args) {
        const auto start = Clock::now();
        EXPECT_EQ(send(op, std::move(args)), "null") << op;
        return Clock::now() - start;
    };
    EXPECT_GE(timed("click", {kOk}), 250ms);
    EXPECT_LT(timed("clear", {kOk}), 50ms);
    // press is a worker request and takes a queued answer, which click and clear on an element did
    // not need.
    desktop->answer(Json(nullptr));
    EXPECT_GE(timed("press", {Json("Enter")}), 250ms);
}

TEST_F(DesktopOps, ActionFailuresArePassedOnWithoutASettle) {
    desktop->answer_element_action(StepError::fail("{ role: \"button\", name: \"OK\" } is disabled"));
    // The failure keeps both its kind and its text: a Fail from the desktop stays a Fail, while
    // the busy worker below gives an Error.
    EXPECT_EQ(call("click", {kOk}).error(), StepError::fail("{ role: \"button\", name: \"OK\" } is disabled"));
    // Stays set for both calls that follow, one that would go to the worker and one that acts on
    // an element, so both routes are seen to stop at a busy worker.
    desktop->busy = "desktop: the worker still works on find (for 12s)";
    EXPECT_EQ(call("press", {Json("a")}).error(), StepError::error("desktop: the worker still works on find (for 12s)"));
    EXPECT_EQ(call("hover", {kOk}).error(), StepError::error("desktop: the worker still works on find (for 12s)"));
    EXPECT_TRUE(desktop->sent().empty());
}

TEST_F(DesktopOps, KeysTextsPointsAndPageScrollsGoToTheWorker) {
    for (int i = 0; i < 4; ++i) desktop->answer(Json(nullptr));
    // Answers are queued before the calls that use them: four plain ones and one act result for
    // the five sends below.
    desktop->answer_act(desktop::Acted{});
    EXPECT_EQ(send("press", {Json("ctrl+a")}), "null");
    // A key that is not a text is passed on as the empty key and not refused here, unlike fill,
    // which turns a number into its digits.
    EXPECT_EQ(send("press", {Json(5)}), "null");
    // The keys option makes no difference to the request: the worker gets only the text, with the
    // secret already resolved.
    EXPECT_EQ(send("typeText", {Json{{"secret", "pw"}}, Json{{"keys", true}}}), "null");
    // Negative and fractional points pass unchanged. The count of 1 in the request is added by the
    // operation.
    EXPECT_EQ(send("clickAt", {Json(-5), Json(0.5)}), "null");
    // Without a selector the scroll is a worker request; with one it is an element action, as in
    // the earlier test.
    EXPECT_EQ(send("scroll", {Json(nullptr), Json{{"y", 400}}}), "null");
    EXPECT_EQ(desktop->sent_json(),
              (std::vector<Json>{
                  Json{{"op", "press"}, {"key", "ctrl+a"}},
                  Json{{"op", "press"}, {"key", ""}},
                  Json{{"op", "type"}, {"text", "hunter2"}},
                  Json{{"op", "click_at"}, {"x", -5.0}, {"y", 0.5}, {"count", 1}},
                  Json{{"op", "scroll"}, {"x", 0.0}, {"y", 400.0}},
              }));
    // A worker failure is the answer.
    desktop->answer(test::worker_error("no window has the focus"));
    EXPECT_EQ(call("typeText", {Json("x")}).error(), StepError::error("no window has the focus"));
}

TEST_F(DesktopOps, ImageTemplatesArePressedAtTheCentreOfTheirMatch) {
    const Json logo = Json{{"image", "logo.png"}};
    // The template sits at (20, 10), 8 x 6 pixels: the centre is (24, 13).
    desktop->answer(image_answer(gradient_png(60, 50)));
    // The second answer is for the click itself, which is sent only after the picture has been
    // searched.
    desktop->answer(Json(nullptr));
    EXPECT_EQ(send("click", {logo, Json{{"count", 2}}}), "null");
    auto sent = desktop->sent_json();
    ASSERT_EQ(sent.size(), 2u);
    // The point is the template's corner plus half its size, 20 + 8 / 2 and 10 + 6 / 2, and the
    // count goes along with it. The first request is the one the picture answered.
    EXPECT_EQ(sent[1], (Json{{"op", "click_at"}, {"x", 24.0}, {"y", 13.0}, {"count", 2}}));
    EXPECT_TRUE(desktop->element_actions().empty());

    // Hover needs a page; other actions are refused once the template matched.
    desktop->answer(image_answer(gradient_png(60, 50)));
    // A picture is queued for this call and the next because the refusal comes only after a match;
    // without one the answer would be about the missing match.
    EXPECT_EQ(send("hover", {logo}), "hover on an image template selector is for browser tests");
    desktop->answer(image_answer(gradient_png(60, 50)));
    EXPECT_EQ(send("fill", {logo, Json("x")}),
              "{ image: \"logo.png\" } is an image template selector and supports click and hover only");
    // A drop target that is a template is refused before anything is sent.
    const size_t before = desktop->sent().size();
    EXPECT_EQ(send("drag", {kOk, logo}), "{ image: \"logo.png\" } is an image template selector and cannot be a drag target");
    // Earlier requests are still in the list, so the size before the call is compared and not
    // emptiness.
    EXPECT_EQ(desktop->sent().size(), before);
}

TEST_F(DesktopOps, AnImageTemplateThatNeverMatchesFailsWithItsOwnText) {
    // A picture of 6 x 6 pixels is narrower than the 8-pixel template, so no place in it can
    // match. Many copies are queued because the search is repeated until the wait runs out.
    for (int i = 0; i < 200; ++i) desktop->answer(image_answer(gradient_png(6, 6)));
    auto answer = call("fill", {Json{{"image", "logo.png"}}, Json("x")});
    ASSERT_FALSE(answer.ok());
    // The missing match is reported, not that fill does not work on templates, since that refusal
    // needs a match first. It is a Fail: the arguments were good but the screen never showed the
    // image.
    EXPECT_EQ(answer.error(), StepError::fail("no image template matches { image: \"logo.png\" }"));
}

TEST_F(DesktopOps, AlternativesAreWaitedForBeforeTheActionAndTheDropTarget) {
    // Two alternatives: the second is found visible and becomes the target.
    desktop->answer(Json(nullptr));
    // The null queued before this answers for the first alternative, which is therefore not found;
    // this one answers for the second.
    desktop->answer(element(9, "Go"));
    EXPECT_EQ(send("click", {Json::array({kOk, Json{{"name", "Go"}}})}), "null");
    ASSERT_EQ(desktop->element_actions().size(), 1u);
    // The action gets the selector of the alternative that matched, neither the whole list nor the
    // element found, so it looks the element up by that selector.
    EXPECT_EQ(desktop->element_actions()[0].target, (Selector{sel::Role{std::nullopt, "Go"}}));
    // Taking any but the first alternative is noted in the run's output, counting from 1.
    EXPECT_NE(ctx->output.find("selector fallback: matched #2"), std::string::npos);
    // A drop-target list is waited for first; none ever visible.
    for (int i = 0; i < 400; ++i) desktop->answer(Json(nullptr));
    EXPECT_EQ(send("drag", {kOk, Json::array({Json{{"name", "A"}}, Json{{"name", "B"}}})}),
              "no visible element matches [{ name: \"A\" }, { name: \"B\" }]");
    // Still the one click from before: the drag was given up while waiting for its drop target and
    // never reached the desktop.
    EXPECT_EQ(desktop->element_actions().size(), 1u);
}

}  // namespace
}  // namespace mendrel::runner
