// Page, dialog and window operations in a desktop test: the browser-only
// ones refused before anything is sent, the dismiss rules sent whole.

#include <gtest/gtest.h>

#include "runner/operations/dispatch/desktop_run.hpp"

namespace mendrel::runner {
namespace {

using json::Json;
using test::DesktopRun;
using namespace std::chrono_literals;

TEST(DesktopPages, BrowserOperationsAreRefusedBeforeAnythingIsSent) {
    DesktopRun d;
    EXPECT_EQ(d.call("navigate", {Json("http://example.com/")}), "error: app.navigate is for browser tests");
    EXPECT_EQ(d.call("navigate", {Json(1)}), "error: navigate needs a URL");
    EXPECT_EQ(d.call("closePage"), "error: app.closePage is for browser tests");
    EXPECT_EQ(d.call("answerDialogs", {Json{{"accept", true}}}), "error: app.answerDialogs is for browser tests");
    EXPECT_EQ(d.call("answerDialogs"), "error: app.answerDialogs is for browser tests");
    EXPECT_FALSE(d.ctx->details.arg);
    EXPECT_TRUE(d.desk->sent().empty());
}

TEST(DesktopPages, DismissRulesGoToTheWorkerWhole) {
    DesktopRun d;
    d.desk->answer(Json(nullptr));
    EXPECT_EQ(d.call("dismissWindows", {Json::array()}), "null");
    EXPECT_EQ(d.ctx->details.arg, (Json{{"count", 0}}));
    d.desk->answer(Json(nullptr));
    Json rules = Json::array({Json{{"window", " Save as "}, {"click", Json{{"name", "Cancel"}}}},
                              Json{{"window", "Update"}, {"press", "Escape"}, {"click", nullptr}}});
    EXPECT_EQ(d.call("dismissWindows", {rules}), "null");
    EXPECT_EQ(d.ctx->details.arg, (Json{{"count", 2}}));
    const auto sent = d.desk->sent_json();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Json{{"op", "set_dismiss_rules"}, {"rules", Json::array()}}));
    EXPECT_EQ(sent[1]["rules"], (Json::array({Json{{"window", " Save as "}, {"click", Json{{"name", "Cancel"}}}},
                                               Json{{"window", "Update"}, {"press", "Escape"}}})));
}

TEST(DesktopPages, DismissRuleRefusals) {
    DesktopRun d;
    struct Case {
        Json rules;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {Json(nullptr), "error: dismissWindows takes an array of rules such as [{ window: \"\u2026\", click: \u2026 }]"},
        {Json{{"window", "x"}}, "error: dismissWindows takes an array of rules such as [{ window: \"\u2026\", click: \u2026 }]"},
        {Json::array({Json("x")}), "error: each dismissWindows rule must be an object with window and click or press"},
        {Json::array({Json{{"window", "x"}, {"title", "y"}}}),
         "error: unknown dismissWindows rule field \"title\" (known: window, click, press)"},
        {Json::array({Json{{"window", "  "}, {"press", "Escape"}}}),
         "error: dismissWindows rule requires a non-empty string field window"},
        {Json::array({Json{{"window", "x"}, {"press", " "}}}),
         "error: dismissWindows rule field press must be a non-empty string"},
        {Json::array({Json{{"window", "x"}}}), "error: dismissWindows rule requires click or press"},
        {Json::array({Json{{"window", "x"}, {"click", Json{{"css", "#a"}}}}}),
         "error: dismissWindows click: { css: \"#a\" } is a browser selector; desktop tests select by { role, name }, "
         "{ text }, { automationId } or { ocr }"},
        {Json::array({Json{{"window", "x"}, {"press", "Escape"}},
                      Json{{"window", "y"}, {"press", "ctrl+alt+del"}}}),
         "error: dismissWindows: press: \"ctrl+alt+del\" goes to the Windows shell, not the app"},
        {Json::array({Json{{"window", "x"}, {"press", "Win+R"}}}),
         "error: dismissWindows: press: \"Win+R\" goes to the Windows shell, not the app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::write(c.rules));
        EXPECT_EQ(d.call("dismissWindows", {c.rules}), c.answer);
    }
    EXPECT_TRUE(d.desk->sent().empty());
}

TEST(DesktopPages, ABusyWorkerRefusesTheRules) {
    DesktopRun d;
    d.desk->busy = "desktop: the worker still works on find (for 12s)";
    EXPECT_EQ(d.call("dismissWindows", {Json::array({Json{{"window", "x"}, {"press", "Escape"}}})}),
              "error: desktop: the worker still works on find (for 12s)");
    EXPECT_EQ(d.ctx->details.arg, (Json{{"count", 1}}));
    EXPECT_TRUE(d.desk->sent().empty());
    d.desk->busy.reset();
    d.desk->answer(test::worker_error("no window"));
    EXPECT_EQ(d.call("dismissWindows", {Json::array()}), "error: no window");
}

}  // namespace
}  // namespace mendrel::runner
