#include <gtest/gtest.h>

#include "runner/mask/secrets.hpp"

namespace mendrel {
namespace {

TEST(RedactText, ValuesAndTheirUrlEncodedFormsLongestFirst) {
    const std::map<std::string, std::string> secrets{{"pw", "a b&c"}, {"short", "a"}, {"empty", ""}, {"tok", "x\"y\\z"}};
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"pass=a b&c;", "p<secret:short>ss=<secret:pw>;"},
        {"q=a+b%26c", "q=<secret:pw>"},          // form encoded
        {"q=a%20b%26c", "q=<secret:pw>"},        // with %20 for the space
        {"t=x\"y\\z!", "t=<secret:tok>!"},       // quotes and backslashes too
        {"t=x%22y%5Cz", "t=<secret:tok>"},
        {"nothing here", "nothing here"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_text(secrets, c.text), c.masked) << c.text;
}

}  // namespace
}  // namespace mendrel
