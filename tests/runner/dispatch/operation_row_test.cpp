// A new operation is its row: a throwaway row added to the table's rows gets
// its declaration and its options' interface printed into api.d.ts, and its
// target refused in the other kind of test, without a line written for it
// anywhere else.

#include <array>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "runner/api_text/script_api_text.hpp"
#include "runner/api_text/script_operations.hpp"
#include "runner/dispatch/dispatch.hpp"

namespace mendrel::runner {
namespace {

using namespace script_op;

constexpr std::string_view kThrowaway = "shake";

constexpr ScriptOperation kShake = op({
    .name = kThrowaway,
    .target = OpTarget::Desktop,
    .input_action = true,
    .returns = "number",
    .params = {selectors(), opts("ShakeOptions", Shown::No, kExpectOptions)},
    .options = {kTimeout, option("times", "number", "How often, at least 1."), flag("hard")},
});

// The table's rows and the throwaway one after them.
constexpr auto kRows = [] {
    std::array<ScriptOperation, kScriptOperations.size() + 1> rows{};
    for (size_t i = 0; i < kScriptOperations.size(); ++i) rows[i] = kScriptOperations[i];
    rows.back() = kShake;
    return rows;
}();

const std::string kTemplate =
    "  @options.ExpectOptions@\n"
    "\n"
    "  @options.ShakeOptions@\n"
    "\n"
    "  interface App {\n"
    "    @waitFor.forms@\n"
    "    /** Shakes a window. */\n"
    "    @app.shake@\n"
    "  }\n";

// The template with a line for every row of the table but the throwaway one,
// and one for each options type those rows and waitFor's forms use but the
// two above.
std::string full_template() {
    std::string out = kTemplate;
    std::set<std::string> types{"ExpectOptions", "ShakeOptions"};
    for (const auto& row : kScriptOperations) {
        out += "    @app." + std::string(row.name) + "@\n";
        if (auto at = row.options_at(); at && row.option_count > 0) {
            const std::string type(row.params()[*at].type);
            if (!type.starts_with("{") && types.insert(type).second) out += "  @options." + type + "@\n";
        }
    }
    for (const auto& form : kWaitForForms)
        if (!form.own_options.empty() && types.insert(std::string(form.options)).second)
            out += "  @options." + std::string(form.options) + "@\n";
    return out;
}

TEST(OperationRow, AThrowawayRowIsDeclaredFromItsRow) {
    const auto printed = print_declarations(full_template(), kRows);
    ASSERT_EQ(printed.error, "");
    // The lines of the template above, before the table's own rows.
    EXPECT_EQ(printed.text.substr(0, printed.text.find("    step(")),
              "  interface ExpectOptions {\n"
              "    /** Milliseconds; default 10000. A non-number is refused. */\n"
              "    timeout?: number;\n"
              "  }\n"
              "\n"
              "  interface ShakeOptions extends ExpectOptions {\n"
              "    /** How often, at least 1. */\n"
              "    times?: number;\n"
              "    hard?: boolean;\n"
              "  }\n"
              "\n"
              "  interface App {\n"
              "    waitFor(target: { url: string }, options?: WaitOptions): string;\n"
              "    waitFor(target: { window: string }, options?: WaitOptions): string;\n"
              "    waitFor(target: { page: number | string }, options?: PageEventOptions): PageAnswer;\n"
              "    waitFor(target: { dialog: string }, options?: PageEventOptions): DialogEvent;\n"
              "    waitFor(target: { response: string; method?: string }, options?: PageEventOptions): ResponseEvent;\n"
              "    waitFor(target: { download: string }, options?: PageEventOptions): DownloadAnswer;\n"
              "    /** Shakes a window. */\n"
              "    shake(selector: Selectors, options?: ShakeOptions): number;\n"
              "  }\n");
}

TEST(OperationRow, TheTemplateNeedsALineForEachRowAndEachOptionsType) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string full = full_template();
    const auto without = [&](const std::string& line) {
        std::string out = full;
        out.erase(out.find(line), line.size());
        return out;
    };
    for (const Case& c : {
             Case{without("    @app.shake@\n"), " has no @app.shake@ line"},
             Case{without("  @options.ShakeOptions@\n"), " has no @options.ShakeOptions@ line"},
             Case{without("    @waitFor.forms@\n"), " has no @waitFor.forms@ line"},
             Case{without("  @options.PageEventOptions@\n"), " has no @options.PageEventOptions@ line"},
             Case{full + "    @app.shake@\n", ": app.shake is placed twice"},
             Case{full + "    @app.wobble@\n", ": app.wobble is not an operation of the table"},
             Case{full + "  @options.WobbleOptions@\n", ": WobbleOptions is no row's options"},
             Case{full + "  @wobble@\n", ": unknown marker @wobble@"},
         })
        EXPECT_EQ(print_declarations(c.text, kRows).error, c.error) << c.error;
    // The table alone has no throwaway row: its lines have nothing to print.
    EXPECT_EQ(print_declarations(full, kScriptOperations).error, ": ShakeOptions is no row's options");
    EXPECT_EQ(print_declarations(without("  @options.ShakeOptions@\n"), kScriptOperations).error,
              ": app.shake is not an operation of the table");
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
