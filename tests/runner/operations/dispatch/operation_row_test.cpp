// A new operation is its row: a throwaway row added to the table's rows gets
// its declaration (in its group, after its comment) and its options'
// interface printed into api.d.ts, and its target refused in the other kind
// of test, without a line written for it anywhere else.

#include <array>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/vocabulary/api_text/script_api_text.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/operations/dispatch/dispatch.hpp"

namespace mendrel::runner {
namespace {

using ::testing::HasSubstr;

using namespace script_op;

constexpr std::string_view kThrowaway = "shake";

constexpr ScriptOperation kShake = op({
    .name = kThrowaway,
    .target = OpTarget::Desktop,
    .input_action = true,
    .returns = "number",
    .params = {selectors(), opts("ShakeOptions", Shown::No, kExpectOptions)},
    .options = {kTimeout, option("times", "number", "How often, at least 1."), flag("hard")},
    .group = OpGroup::Pointer,
    .doc = "Shakes a window\nthis many times.",
});

// The table's rows and the throwaway one after them.
constexpr auto kRows = [] {
    std::array<ScriptOperation, kScriptOperations.size() + 1> rows{};
    for (size_t i = 0; i < kScriptOperations.size(); ++i) rows[i] = kScriptOperations[i];
    rows.back() = kShake;
    return rows;
}();

const std::string kTemplate =
    "  @options@\n"
    "\n"
    "  interface App {\n"
    "    @app.members@\n"
    "  }\n";

// The rows of one group, printed alone.
std::string members_of(OpGroup group) {
    std::vector<ScriptOperation> rows;
    for (const auto& row : kRows)
        if (row.group == group) rows.push_back(row);
    return declared_app_members(rows);
}

TEST(OperationRow, AThrowawayRowIsDeclaredFromItsRow) {
    const auto printed = print_declarations(kTemplate, kRows);
    ASSERT_EQ(printed.error, "");
    // Its method after the other pointer operations, under their heading,
    // its comment's lines each on a line of their own.
    const std::string pointer = members_of(OpGroup::Pointer);
    EXPECT_TRUE(pointer.starts_with("// Pointer\n/** Clicks the element;")) << pointer;
    EXPECT_TRUE(pointer.ends_with("\n"
                                  "/**\n"
                                  " * Shakes a window\n"
                                  " * this many times.\n"
                                  " */\n"
                                  "shake(selector: Selectors, options?: ShakeOptions): number;"))
        << pointer;
    EXPECT_THAT(printed.text, HasSubstr("  interface App {\n"
                                        "    /**\n"
                                        "     * Begins a step with this name; the steps are the rows of the run's result.\n"
                                        "     * A name that is empty or no text fails the step that was open: \"step: a step needs a name\".\n"
                                        "     */\n"
                                        "    step(name: string): void;\n"
                                        "\n"
                                        "    // Finding and waiting\n"
                                        "    /** One look, no waiting: the element's description, or null when nothing matches. */\n"
                                        "    find(selector: Selectors): ElementInfo | null;\n"));
    EXPECT_THAT(printed.text, HasSubstr("     * this many times.\n"
                                        "     */\n"
                                        "    shake(selector: Selectors, options?: ShakeOptions): number;\n"
                                        "\n"
                                        "    // Text and forms\n"));
    // waitFor's target-object forms follow its own method.
    EXPECT_THAT(printed.text, HasSubstr("    waitFor(selector: Selectors, options?: WaitOptions): ElementInfo | null;\n"
                                        "    waitFor(target: { url: string }, options?: WaitOptions): string;\n"));
    // Its options' interface after the others, without the keys of the one
    // it extends; every options type once.
    EXPECT_THAT(printed.text, HasSubstr("  }\n"
                                        "\n"
                                        "  interface ShakeOptions extends ExpectOptions {\n"
                                        "    /** How often, at least 1. */\n"
                                        "    times?: number;\n"
                                        "    hard?: boolean;\n"
                                        "  }\n"
                                        "\n"
                                        "  interface App {\n"));
    for (const std::string type : {"WaitOptions", "PageEventOptions", "ClickOptions", "ExpectOptions", "RequestOptions"}) {
        const std::string head = "  interface " + type + " ";
        const auto at = printed.text.find(head);
        EXPECT_NE(at, std::string::npos) << type;
        EXPECT_EQ(printed.text.find(head, at + 1), std::string::npos) << type;
    }
}

TEST(OperationRow, TheTemplateNeedsEachMarkerOnce) {
    struct Case {
        std::string text;
        std::string error;
    };
    const auto without = [&](const std::string& line) {
        std::string out = kTemplate;
        out.erase(out.find(line), line.size());
        return out;
    };
    for (const Case& c : {
             Case{without("    @app.members@\n"), " has no @app.members@ line"},
             Case{without("  @options@\n"), " has no @options@ line"},
             Case{kTemplate + "    @app.members@\n", ": app.members is placed twice"},
             Case{kTemplate + "  @options@\n", ": options is placed twice"},
             // A row's own line is no longer a marker: every row is printed.
             Case{kTemplate + "    @app.shake@\n", ": unknown marker @app.shake@"},
             Case{kTemplate + "  @wobble@\n", ": unknown marker @wobble@"},
         })
        EXPECT_EQ(print_declarations(c.text, kRows).error, c.error) << c.error;
    // The table alone has no throwaway row, and prints none.
    const auto table = print_declarations(kTemplate, kScriptOperations);
    ASSERT_EQ(table.error, "");
    EXPECT_EQ(table.text.find("shake"), std::string::npos);
    EXPECT_EQ(table.text.find("ShakeOptions"), std::string::npos);
}

TEST(OperationRow, AThrowawayRowIsRefusedInTheOtherKindOfTestFromItsRow) {
    EXPECT_EQ(refused_for_target(kShake, /*desktop_test=*/false), StepError::error("app.shake is for desktop tests"));
    EXPECT_EQ(refused_for_target(kShake, /*desktop_test=*/true), std::nullopt);
    ScriptOperation browser_only = kShake;
    browser_only.target = OpTarget::Browser;
    EXPECT_EQ(refused_for_target(browser_only, true), StepError::error("app.shake is for browser tests"));
    ScriptOperation either = kShake;
    either.target = OpTarget::Both;
    EXPECT_EQ(refused_for_target(either, true), std::nullopt);
    EXPECT_EQ(refused_for_target(either, false), std::nullopt);
    // Documented as the docs write it, from the row too.
    EXPECT_EQ(documented_call(kShake), "app.shake(sel, { timeout, times, hard })");
}

// The prelude's own functions that reach the host hand their arguments over
// as their rows say, as every other member of the app object does: request's
// method and address as texts and its options as given, secret's name as a
// string; cleanup, the script's own, reaches no host.
TEST(OperationRow, ThePreludesOwnFunctionsHandTheirArgumentsOverByTheirRows) {
    EXPECT_EQ(script_host_calls(),
              "    request: function (method, url, opts) { return call(\"request\", [text(method), text(url), opt(opts)]); },\n"
              "    secret: function (name) { return call(\"secret\", [String(name)]); }\n");
    const std::string members = script_app_members();
    EXPECT_NE(members.find("    request: own.request,\n"), std::string::npos);
    EXPECT_NE(members.find("    cleanup: own.cleanup\n"), std::string::npos);
}

}  // namespace
}  // namespace mendrel::runner
