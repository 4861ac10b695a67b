// Team slugs and label values.
#include <gtest/gtest.h>

#include <string>

#include "documents/labels.hpp"

using namespace mendrel::documents;

namespace {

// Appends whole pieces, so that a character of two bytes can be repeated, which the fill
// constructor of std::string cannot do from one char.
std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

}  // namespace

TEST(LabelsTest, TeamSlug) {
    // A hyphen may end a slug or be doubled but may not begin one. The length limit is 63: 64
    // characters are refused.
    const std::pair<std::string, bool> cases[] = {
        {"a", true},           {"0", true},          {"team-a", true},        {"team-", true},
        {"a--b", true},        {repeat("a", 63), true}, {repeat("a", 64), false}, {"", false},
        {"-team", false},      {"Team", false},      {"team_a", false},       {"team.a", false},
        {"team a", false},     {"te\xC3\xABm", false},
    };
    for (const auto& [text, slug] : cases) EXPECT_EQ(is_team_slug(text), slug) << text;
}

TEST(LabelsTest, LabelValue) {
    // Unlike a slug, a value may be empty. The NUL case passes its length of 3, because the bare
    // literal would end after "a" and be accepted.
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"eu-west", true},
        {"a value with blanks", true},
        {repeat("\xC3\xA9", 256), true},  // 256 characters in 512 bytes
        {repeat("a", 256), true},
        {repeat("a", 257), false},
        {repeat("\xC3\xA9", 257), false},
        {"a\tb", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"a\x7F", false},
        {"a\xC2\x85", false},   // U+0085
        {"a\xC2\x9F", false},   // U+009F
        {"a\xC2\xA0", true},    // U+00A0, the no-break space
        {"\"quoted\" \xE6\x97\xA5", true},
        {"a\xFF", false},  // not UTF-8
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(is_label_value(text), value) << text;
}
