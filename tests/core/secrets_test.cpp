#include "core/secrets.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace mendrel {
namespace {

TEST(Secrets, ValuesWinOverExtraOnesOfTheSameName) {
    const Secrets s(Secrets::Table{{"pw", "hunter2"}}, {{"pw", "other"}, {"pin", "42"}});
    EXPECT_EQ(s.values(), (Secrets::Table{{"pin", "42"}, {"pw", "hunter2"}}));
    EXPECT_EQ(redact_text(s, "hunter2 other 42"), "<secret:pw> other <secret:pin>");
}

TEST(Secrets, EmptyAndNothingToMask) {
    const Secrets none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(none.masks_nothing());
    EXPECT_TRUE(none.values().empty());
    EXPECT_EQ(redact_text(none, "a b"), "a b");

    const Secrets blank(Secrets::Table{{"unset", ""}});
    EXPECT_FALSE(blank.empty());
    EXPECT_TRUE(blank.masks_nothing());
    EXPECT_EQ(redact_text(blank, "a b"), "a b");
}

TEST(Secrets, CopiesShareTheTableAndMaskAlike) {
    const Secrets::Table table{{"pw", "a b&c"}, {"short", "a"}, {"tok", "x\"y\\z"}};
    const Secrets s(table);
    const Secrets copy = s;
    EXPECT_EQ(&copy.values(), &s.values());
    for (const char* text : {"pass=a b&c;", "q=a+b%26c", "q=a%20b%26c", "t=x%22y%5Cz", "nothing"}) {
        EXPECT_EQ(redact_text(copy, text), redact_text(table, text)) << text;
    }
}

}  // namespace
}  // namespace mendrel
