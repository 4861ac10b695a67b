/*
 * Checks that labels compare equal once runs of white space, no-break and ideographic spaces
 * included, become one space, the ends are trimmed and letters are lowercased beyond ASCII.
 */
#include "runner/page/input/labels.hpp"

#include <gtest/gtest.h>

using namespace mendrel::runner;

TEST(NormalizeLabel, CollapsesWhiteSpaceAndLowerCases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  Big\tCity  ", "big city"},
        {"New\nYork", "new york"},
        {"A\r\n \t B", "a b"},
        {"no\u00A0break\u2003em\u3000ideo", "no break em ideo"},
        {"", ""},
        {" \t\n\u00A0 ", ""},
        {"ÉCOLE Straße", "école straße"},
        {"ΟΔΟΣ", "οδος"},  // final sigma
        {"İstanbul", "i\u0307stanbul"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_label(c.in), c.out) << c.in;
}

TEST(NormalizeLabel, LabelsMatchLoosely) {
    EXPECT_TRUE(label_matches("  Option\tONE ", "option one"));
    EXPECT_FALSE(label_matches("option one", "option  two"));
    // White space is collapsed but not dropped, so a label without the gap stays different.
    EXPECT_FALSE(label_matches("optionone", "option one"));
}
