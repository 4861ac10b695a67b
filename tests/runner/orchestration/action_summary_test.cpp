// The selector and argument by which an operation is shown.

#include "runner/orchestration/action_summary.hpp"

#include <gtest/gtest.h>

#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// One operation call and what is shown for it. In selector and arg, nullptr means that nothing is
// shown, while the text "null" means that a JSON null is shown.
struct Case {
    const char* op;
    const char* args;  // a JSON array
    const char* selector;  // JSON, or nullptr when absent
    const char* arg;
};

// Checks how the positional arguments of a call are split into a selector and one argument worth
// showing.
TEST(ActionSummary, SelectorsAndArguments) {
    // Missing arguments are filled in for some operations: check shows true, drag pads its pair
    // with null, and press shows null. Options of an expectation are merged with the expected
    // value, but dropped when a flag is not a boolean, as in exact "yes" or 1. The text of
    // typeText, the value of fill and the body of request are left out, so they do not appear in a
    // summary. An operation name in the wrong case shows nothing.
    const Case cases[] = {
        {"click", R"(["#go"])", R"("#go")", nullptr},
        {"click", R"(["#go", null])", R"("#go")", nullptr},
        {"click", R"(["#go", {"button":"right"}])", R"("#go")", R"({"button":"right"})"},
        {"check", R"(["#box"])", R"("#box")", "true"},
        {"check", R"(["#box", false])", R"("#box")", "false"},
        {"drag", "[]", "[null,null]", nullptr},
        {"drag", R"(["#a"])", R"(["#a",null])", nullptr},
        {"clickAt", "[10]", nullptr, "[10,null]"},
        {"press", "[]", nullptr, "null"},
        {"navigate", R"(["/x"])", nullptr, R"("/x")"},
        {"wait", "[250]", nullptr, "250"},
        {"select", R"(["#s"])", R"("#s")", "null"},
        {"scroll", R"(["#s", 300])", R"("#s")", "300"},
        {"expectText", R"([{"css":"h1"}, "Total", {"exact":true}])", R"({"css":"h1"})",
         R"({"exact":true,"expected":"Total"})"},
        {"expectText", R"([{"css":"h1"}, "Total", {"exact":"yes"}])", R"({"css":"h1"})", R"("Total")"},
        {"expectText", R"([{"css":"h1"}, "Total"])", R"({"css":"h1"})", R"("Total")"},
        {"expectValue", R"(["#q", "4", {"contains":true}])", R"("#q")", R"({"contains":true,"expected":"4"})"},
        {"expectUrl", R"(["/done", {"exact":true}])", nullptr, R"({"exact":true,"expected":"/done"})"},
        {"expectUrl", R"(["/done", {"exact":1}])", nullptr, R"("/done")"},
        {"expectImage", R"(["#logo"])", R"("#logo")", "null"},
        {"typeText", R"(["secret text", {"keys":true}])", nullptr, R"({"keys":true})"},
        {"typeText", R"(["secret text"])", nullptr, nullptr},
        {"fill", R"(["#name", "Ada"])", R"("#name")", nullptr},
        {"find", "[null]", nullptr, nullptr},
        {"softAssert", R"([false, "why"])", nullptr, R"("why")"},
        {"softAssert", R"([false, null])", nullptr, nullptr},
        {"Click", R"(["#go", {"button":"right"}])", nullptr, nullptr},
        {"request", R"([{"url":"/x","body":"secret"}])", nullptr, nullptr},
        {"assert", R"(["no"])", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto s = summarize_action(c.op, json::parse(c.args).get<std::vector<Json>>());
        // Keeps an absent value apart from a JSON null: nullptr becomes nullopt, "null" becomes a
        // Json that holds null.
        auto expect = [](const char* text) { return text ? std::optional<Json>(json::parse(text)) : std::nullopt; };
        EXPECT_EQ(s.selector, expect(c.selector)) << c.op << " " << c.args;
        EXPECT_EQ(s.arg, expect(c.arg)) << c.op << " " << c.args;
    }
}

// The input actions and the operations shown with their selector are the
// table's rows so marked.
TEST(ActionSummary, InputActionsAndSelectorsFollowTheTable) {
    size_t inputs = 0;
    // Walks the table itself, so a row added to it is checked here without a change to the loop.
    for (const auto& row : kScriptOperations) {
        EXPECT_EQ(is_input_action(row.name), row.input_action) << row.name;
        // The flag is a bool and adds 1 for each row marked as an input action.
        inputs += row.input_action;
        // drag shows a pair of selectors, ["#a",null] for this argument, and would not equal the
        // single "#a".
        if (row.name == "drag") continue;
        auto s = summarize_action(row.name, {Json("#a")});
        EXPECT_EQ(s.selector, row.selector ? std::optional<Json>(Json("#a")) : std::nullopt) << row.name;
    }
    // A fixed count catches a flag set or lost in the table, which the comparison above cannot see
    // because it reads the same flag. A new input action has to raise it.
    EXPECT_EQ(inputs, 13u);
    // Names are matched exactly, case included, and an unknown or empty name is simply no input
    // action.
    for (const char* other : {"Click", "print", "", "typetext"}) EXPECT_FALSE(is_input_action(other)) << other;
}

// The operation a run's timeout names: its name, its selector as messages
// quote selectors, and its line.
TEST(ActionSummary, TheWaitingOperationAsATimeoutNamesIt) {
    struct Waiting {
        const char* op;
        const char* args;
        // Without a line the text ends after the selector, with no "at line".
        std::optional<uint32_t> line;
        const char* text;
    };
    // A selector is written like a script literal, with bare keys and spaces inside the braces,
    // and a list of alternatives keeps its brackets. wait has a number and no selector, so 500 is
    // not shown.
    const Waiting cases[] = {
        {"waitFor", R"([{"text":"Done"}])", 27, R"(waitFor { text: "Done" } at line 27)"},
        {"click", R"([[{"text":"A"}, {"css":"#b"}]])", 3, R"(click [{ text: "A" }, { css: "#b" }] at line 3)"},
        {"wait", "[500]", 4, "wait at line 4"},
        {"expectVisible", R"([{"role":"button","name":"Go"}])", std::nullopt, R"(expectVisible { role: "button", name: "Go" })"},
        {"waitFor", "[5]", 9, "waitFor at line 9"},  // an argument that is no selector is left out
    };
    for (const auto& c : cases) {
        EXPECT_EQ(waiting_operation_text(c.op, json::parse(c.args).get<std::vector<Json>>(), c.line), c.text) << c.text;
    }
    // With the sources of a local run, the line is where it was written: a
    // module's file line, or the test file's.
    ScriptLines lines;
    lines.sources = {ScriptSource{"test-modules/waits.toml", 1, 5, 8}, ScriptSource{"smoke.toml", 6, 10, 20}};
    const auto args = json::parse(R"([{"text":"Done"}])").get<std::vector<Json>>();
    EXPECT_EQ(waiting_operation_text("waitFor", args, 2, lines), R"(waitFor { text: "Done" } at test-modules/waits.toml:9)");
    EXPECT_EQ(waiting_operation_text("waitFor", args, 7, lines), R"(waitFor { text: "Done" } at smoke.toml:21)");
}

}  // namespace
}  // namespace mendrel::runner
