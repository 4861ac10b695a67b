// The texts of form actions that need no browser: quoted option lists, word
// comparison, scroll distances and the judgement of a fill's verification.

#include <gtest/gtest.h>

#include "runner/surfaces/page/input/fill.hpp"
#include "runner/surfaces/page/input/element_actions.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

// quoted_list skips array entries that are not strings, quotes and escapes the rest, joins them
// with a comma and a space, and stops after twenty. When nothing is left to show, or the value is
// not an array, it returns none, so callers can put the result straight into a sentence.
TEST(FormTexts, QuotedListsShowAtMostTwentyTexts) {
    EXPECT_EQ(quoted_list(Json::array({"a", 1, "b \"c\"", nullptr, "d\\e\n"})), R"("a", "b \"c\"", "d\\e\n")");
    EXPECT_EQ(quoted_list(Json::array()), "none");
    EXPECT_EQ(quoted_list(Json::array({1, true})), "none");
    EXPECT_EQ(quoted_list(Json("a")), "none");
    Json many = Json::array();
    for (int i = 0; i < 25; ++i) many.push_back(std::to_string(i));
    std::string listed = quoted_list(many);
    // Of the 25 texts 0 to 24, the last one shown is 19. The compared tail is ten characters long:
    // two quoted two-digit numbers of four characters each, plus the comma and space between them.
    EXPECT_EQ(listed.substr(listed.size() - 10), R"("18", "19")");
    EXPECT_EQ(quoted_value("tab\there", false), R"("tab\there")");
    // A secret is replaced whole, so neither its text nor its length shows.
    EXPECT_EQ(quoted_value("hunter2", true), "<secret>");
}

TEST(FormTexts, SameWordsIgnoresSpacingButNotCase) {
    EXPECT_TRUE(same_words("  New   York\t", "New York"));
    EXPECT_TRUE(same_words("", " \n "));
    // U+00A0, the no-break space, counts as spacing just like a plain space.
    EXPECT_TRUE(same_words("a\u00a0b", "a b"));
    EXPECT_FALSE(same_words("new york", "New York"));
    // Runs of spacing shrink to one space but do not vanish, so a missing space still makes the
    // words differ.
    EXPECT_FALSE(same_words("NewYork", "New York"));
}


TEST(FormTexts, AFillVerificationIsJudgedByWhatTheFieldHolds) {
    const std::string d = R"({ css: "#f" })";
    act::Fill plain{"2024-03-05", false};
    struct Case {
        const char* answer;
        act::Fill fill;
        const char* message;  // empty: kept
    };
    // Only a boolean false under ok fails the fill; 1, a missing key and the string "false" all
    // keep it. The message for a failure then depends on the rest: a format is named if there is
    // one, otherwise the held text is quoted if it is a string. A hidden value, a non-string value
    // such as 5, or a secret fill gets the general message, which quotes neither text.
    const Case cases[] = {
        {R"({"ok": true})", plain, ""},
        {R"({"ok": 1})", plain, ""},
        {R"({})", plain, ""},
        {R"({"ok": "false"})", plain, ""},
        {R"({"ok": false, "hidden": false, "have": "x\"y", "format": null})", plain,
         R"({ css: "#f" } holds "x\"y" after filling in "2024-03-05")"},
        {R"({"ok": false, "hidden": false, "have": "", "format": "yyyy-mm-dd"})", plain,
         R"({ css: "#f" } did not take "2024-03-05": it takes yyyy-mm-dd)"},
        {R"({"ok": false, "hidden": false, "have": "", "format": null})", plain,
         R"({ css: "#f" } holds "" after filling in "2024-03-05")"},
        {R"({"ok": false, "hidden": true, "have": null, "format": null})", plain,
         R"({ css: "#f" } did not keep the value filled in)"},
        {R"({"ok": false, "hidden": false, "have": 5})", plain, R"({ css: "#f" } did not keep the value filled in)"},
        {R"({"ok": false, "hidden": false, "have": "other", "format": null})", act::Fill{"hunter2", true},
         R"({ css: "#f" } did not keep the value filled in)"},
    };
    for (const auto& c : cases) {
        auto failed = judge_fill_answer(Json::parse(c.answer), d, c.fill);
        if (std::string(c.message).empty()) {
            EXPECT_FALSE(failed) << c.answer;
        } else {
            // This has to be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(failed) << c.answer;
            EXPECT_EQ(*failed, StepError::fail(c.message)) << c.answer;
        }
    }
}

}  // namespace
}  // namespace mendrel::runner
