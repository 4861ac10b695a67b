// The argument checks of operations and the text helpers they share.

#include "runner/operations/run_context/arg_checks.hpp"

#include <gtest/gtest.h>

#include "runner/surfaces/page/context/pages.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// Feeds small JSON values and strings straight to the checks, with no browser and no run.
// Functions that can refuse return a result: the tests compare its value on success and pass its
// error through this helper, which also expects the kind to be Error. A wrong kind is reported
// without stopping the test, so the message is still compared.
std::string failure(const StepError& e) {
    EXPECT_EQ(e.kind, StepError::Kind::Error);
    return e.message;
}

TEST(ArgChecks, TextsAndSelectOptions) {
    const std::map<std::string, std::string> secrets = {{"pw", "hunter2"}};
    // Null becomes an empty text, and numbers and booleans become their written form. An object
    // has to name a secret exactly: "PW" does not find "pw".
    EXPECT_EQ(parse_text_or_secret(secrets, json::parse(R"({"secret":"pw"})")).value(), "hunter2");
    EXPECT_EQ(parse_text_or_secret(secrets, Json()).value(), "");
    EXPECT_EQ(parse_text_or_secret(secrets, json::parse("12")).value(), "12");
    EXPECT_EQ(parse_text_or_secret(secrets, json::parse("true")).value(), "true");
    EXPECT_EQ(failure(parse_text_or_secret(secrets, json::parse(R"({"secret":5})")).error()),
              "a text or app.secret(name) is expected");
    EXPECT_EQ(failure(parse_text_or_secret(secrets, json::parse(R"({"secret":"PW"})")).error()),
              "\"PW\" is not one of the test's secrets");

    // A single option becomes a list of one, and an empty list is allowed. Unlike texts, options
    // may not be booleans or null, and one bad entry refuses the whole list.
    EXPECT_EQ(parse_select_options(json::parse("3")).value(), std::vector<std::string>{"3"});
    EXPECT_EQ(parse_select_options(json::parse("2.5")).value(), std::vector<std::string>{"2.5"});
    EXPECT_EQ(parse_select_options(json::parse("[]")).value(), std::vector<std::string>{});
    EXPECT_EQ(parse_select_options(json::parse(R"(["a", 1])")).value(), (std::vector<std::string>{"a", "1"}));
    EXPECT_EQ(failure(parse_select_options(json::parse(R"(["a", null])")).error()),
              "select takes an option or a list of options, not null");
    EXPECT_EQ(failure(parse_select_options(json::parse("true")).error()),
              "select takes an option or a list of options, not true");

    EXPECT_EQ(failure(arg_url(Json(3)).error()), "url must be a string");
    EXPECT_EQ(failure(arg_window(Json()).error()), "window must be a string");
    Json five = 5, text = "5";
    EXPECT_EQ(json_is_number(&five), 5.0);
    // A text that looks like a number is not converted.
    EXPECT_EQ(json_is_number(&text), std::nullopt);
    EXPECT_EQ(failure(selector_arg({Json::array()}, 0).error()), "selector array must not be empty");
}

TEST(ArgChecks, TextComparison) {
    struct Case {
        const char* actual;
        const char* expected;
        bool exact;
        bool match;
    };
    // Runs of white space count as one space and the ends are trimmed. Exact asks for equality,
    // otherwise containment is enough, and letter case matters in both. An expected text of blanks
    // only is looked for as it stands: three spaces are found in "a   b" but not in "a  b".
    const Case cases[] = {
        {"Total   due", "Total due", true, true},   {"total due", "Total due", true, false},
        {"  Total due\n", "Total due", true, true}, {"Total\n  due now", "Total due", false, true},
        {"anything", "", false, true},              {"a   b", "   ", false, true},
        {"a  b", "   ", false, false},              {"Prüfen", "prüfen", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_texts(c.actual, c.expected, c.exact), c.match) << c.actual << " / " << c.expected;
}

TEST(ArgChecks, CutsAndMaskedTexts) {
    EXPECT_EQ(truncate_text_1024(std::string(1024, 'a')), std::string(1024, 'a'));
    // The limit is 1024 bytes including the ellipsis, which takes 3 in UTF-8: 1021 + 3 = 1024.
    EXPECT_EQ(truncate_text_1024(std::string(1025, 'a')), std::string(1021, 'a') + "…");
    // A cut after 1021 bytes would split the two-byte ü, so the whole character goes and 1020 + 3
    // = 1023 bytes remain.
    EXPECT_EQ(truncate_text_1024(std::string(1020, 'a') + "ü" + std::string(10, 'b')), std::string(1020, 'a') + "…");

    Secrets secrets(Secrets::Table{{"pw", "s3cr et"}});
    // The secret has a space, and its form in a query, with a plus sign, is masked as well.
    EXPECT_EQ(arg_redacted_text(std::string("https://x/?p=s3cr+et"), secrets).value(), "https://x/?p=<secret:pw>");
    EXPECT_EQ(failure(arg_redacted_text(StepError::error("bad"), secrets).error()), "bad");
    // In place of an error the fallback text is returned, and it is masked too.
    EXPECT_EQ(arg_optional_redacted_text(StepError::error("bad"), secrets, "s3cr et"), "<secret:pw>");
    EXPECT_EQ(arg_optional_redacted_text(std::string("ok"), secrets, "s3cr et"), "ok");

    EXPECT_EQ(failure(expect_error(Result<int, std::string>(std::string("no such file")), "logo.png").error()),
              "logo.png: no such file");
    EXPECT_EQ(desktop_only_error("app.dismissWindows"), "app.dismissWindows is for desktop tests");
}

}  // namespace
}  // namespace mendrel::runner
