// Language tags, time-zone names and name patterns.
#include <gtest/gtest.h>

#include <string>

#include "documents/texts.hpp"

using namespace mendrel::documents;

// The first part is letters only, and its length matters: "fil" and "abcde" pass while "e", "engl"
// and "abcdefghi" do not. Later parts hold one to eight characters and may have digits. The two
// longest cases keep each part within eight, so only the total decides: 2 + 3 * 9 + 6 = 35 bytes
// pass, one more does not.
TEST(DocumentTextsTest, LanguageTags) {
    const std::pair<std::string, bool> cases[] = {
        {"en", true},      {"en-US", true},    {"zh-Hant-TW", true}, {"de-CH-1996", true}, {"EN-us", true},
        {"abcde-1", true}, {"fil", true},      {"e", false},         {"engl", false},      {"en_US", false},
        {"en-", false},    {"en--US", false},  {"-en", false},       {"x-private", false}, {"", false},
        {"abcdefghi", false}, {"en-abcdefghi", false}, {"e1", false},
        {"en-aaaaaaaa-bbbbbbbb-cccccccc-ddddd", true},    // 35 bytes
        {"en-aaaaaaaa-bbbbbbbb-cccccccc-dddddd", false},  // 36 bytes
    };
    for (const auto& [tag, ok] : cases) EXPECT_EQ(is_language_tag(tag), ok) << tag;
}

// Letter case is ignored, but the name has to be a known zone: "Mars/Olympus" is well formed and
// still refused. Names shaped like paths and a trailing blank are refused as well.
TEST(DocumentTextsTest, TimeZoneNames) {
    const std::pair<std::string, bool> cases[] = {
        {"UTC", true},           {"Europe/Berlin", true},   {"America/New_York", true}, {"Etc/GMT+5", true},
        {"europe/berlin", true}, {"utc", true},             {"US/Pacific", true},       {"", false},
        {"/etc/localtime", false}, {"Europe/../Berlin", false}, {"Mars/Olympus", false},  {"Europe/Berlin ", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(is_tz_name(name), ok) << name;
}

// A star takes any run of characters, also an empty one, and the pattern has to cover the whole
// text. Literal pieces may not overlap: "ab*ba" needs four characters, so "aba" fails although it
// starts with "ab" and ends with "ba".
TEST(DocumentTextsTest, WildcardMatch) {
    struct Case {
        std::string pattern, text;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},          {"*", "anything", true},   {"prod-*", "prod-eu", true},  {"prod-*", "prod-", true},
        {"prod-*", "Prod-eu", false}, {"staging", "staging", true}, {"staging", "stage", false},
        {"a*b*c", "abc", true},   {"a*b*c", "ac", false},    {"a*b*c", "axbyc", true},     {"ab*ba", "aba", false},
        {"ab*ba", "abba", true},  {"*-eu", "prod-eu", true}, {"*x*", "abc", false},        {"**", "", true},
        {"a*b*b*c", "abbc", true}, {"a*b*b*c", "abc", false}, {"", "", true},              {"", "a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}
