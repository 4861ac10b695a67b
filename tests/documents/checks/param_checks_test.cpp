// The reference, format and browser field rules that the browser and
// desktop checks share.
#include <gtest/gtest.h>

#include <string>

#include "documents/checks/check_doc.hpp"
#include "documents/checks/param_checks.hpp"
#include "documents/texts.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using namespace mendrel::documents::testing;

namespace {

// Calls the shared parameter helpers directly, without the validator around them. The reference
// and browser field tests read one Test document with a string, an integer and a secret parameter,
// hand it to a helper together with a fresh issue list, and compare that list with the expected
// issues. The placeholder test needs no document, since those helpers work on plain text.
const std::string kParamPath = "tests/t.toml";

// Returns a copy of the typed body, so the result outlives the local document. Of the three
// parameters only host is a string; port and token exist but have the wrong type for a reference.
kinds::Test test_with_params() {
    auto document = read_toml_document(toml_document("Test", "t",
                                                     "timeout = \"1m\"\nscript = \"s\"\n"
                                                     "[spec.params.host]\ntype = \"string\"\n"
                                                     "[spec.params.port]\ntype = \"integer\"\n"
                                                     "[spec.params.token]\ntype = \"secret\"\n"));
    return std::get<kinds::Test>(std::get<kinds::TypedBody>(document.body));
}

// A missing format and an empty one differ: std::nullopt raises no issue, while "" is reported
// because it has no {} to hold the value.
kinds::ParamString ref(std::string name, std::optional<std::string> format = std::nullopt) {
    return kinds::ParamString{"", std::move(name), std::move(format)};
}

}  // namespace

TEST(ParamChecksTest, Placeholder) {
    EXPECT_TRUE(format_has_placeholder("{}"));
    // Doubled braces are no escape here, unlike in std::format: the text counts because it
    // contains {} in its middle.
    EXPECT_TRUE(format_has_placeholder("{{}}"));
    EXPECT_TRUE(format_has_placeholder("https://{}/x/{}"));
    EXPECT_FALSE(format_has_placeholder(""));
    EXPECT_FALSE(format_has_placeholder("{ }"));
    EXPECT_FALSE(format_has_placeholder("{0}"));
    EXPECT_FALSE(format_has_placeholder("https://%s"));
    EXPECT_TRUE(contains_text("abc", "bc"));
    // The second argument is the text looked for, and the comparison respects case.
    EXPECT_FALSE(contains_text("b", "bc"));
    EXPECT_FALSE(contains_text("ABC", "bc"));
}

TEST(ParamChecksTest, ParamRef) {
    const kinds::Test test = test_with_params();
    // A name without a message must yield no issue. Host fails although host exists, so names are
    // matched by exact case, and an unknown name gets another message than one of the wrong type.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"host", std::nullopt},
        {"Host", "Host is not a parameter of the test"},
        {"missing", "missing is not a parameter of the test"},
        {"port", "port is not a string parameter"},
        {"token", "token is not a string parameter"},
    };
    for (const auto& [name, message] : cases) {
        DocumentIssues issues;
        // The field path is passed in whole and must come back unchanged in the issue.
        check_param_ref(test, kParamPath, name, "spec.desktop.args.2", issues);
        DocumentIssues expected;
        if (message) expected = expected_issues(kParamPath, {{"test.param_ref", *message, "spec.desktop.args.2"}});
        EXPECT_EQ(issues, expected) << name;
    }
}

TEST(ParamChecksTest, BrowserField) {
    const kinds::Test test = test_with_params();
    const std::string rule = "is not a BCP 47 language tag such as en-US or de-DE";
    struct Case {
        std::string field;
        kinds::ParamString value;
        std::vector<Expected> expected;
    };
    // Quotes and line breaks in a literal appear escaped in the message. A reference can break two
    // rules at once: with an unknown name and an empty format, the reference issue comes first and
    // the format issue second.
    const Case cases[] = {
        {"locale", kinds::ParamString::text("en-US"), {}},
        {"locale", kinds::ParamString::text("en_US"),
         {{"test.browser", "locale: \"en_US\" " + rule, "spec.browser.locale"}}},
        {"locale", kinds::ParamString::text("a\"b\nc"),
         {{"test.browser", "locale: \"a\\\"b\\nc\" " + rule, "spec.browser.locale"}}},
        // A reference is not judged by the literal test.
        {"locale", ref("host"), {}},
        {"locale", ref("host", "{}-x"), {}},
        {"locale", ref("host", "x"), {{"test.browser", "locale's format places the value at {}", "spec.browser.locale"}}},
        {"cookies.3.value", ref("nope", ""),
         {{"test.param_ref", "nope is not a parameter of the test", "spec.browser.cookies.3.value"},
          {"test.browser", "cookies.3.value's format places the value at {}", "spec.browser.cookies.3.value"}}},
    };
    for (const auto& c : cases) {
        DocumentIssues issues;
        // The field is relative to spec.browser, so cookies.3.value is reported at
        // spec.browser.cookies.3.value. The rule text follows the quoted literal when the
        // predicate rejects it.
        check_browser_param_field(test, kParamPath, c.field, c.value, is_language_tag, rule, issues);
        EXPECT_EQ(issues, expected_issues(kParamPath, c.expected)) << c.field << " " << c.value.literal;
    }
    // httpAuth.user accepts every literal.
    DocumentIssues issues;
    // With a predicate that accepts everything, even an empty literal passes, so the helper has no
    // emptiness rule of its own. The empty rule text is then never shown.
    check_browser_param_field(
        test, kParamPath, "httpAuth.user", kinds::ParamString::text(""), [](std::string_view) { return true; }, "", issues);
    EXPECT_TRUE(issues.empty());
}
