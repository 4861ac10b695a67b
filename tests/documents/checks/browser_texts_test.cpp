// The run-time check of resolved browser settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/checks/browser_texts.hpp"

using namespace mendrel::documents;

namespace {

// Compares the whole problem list that check_browser_texts returns, once for settings that pass
// and once for settings that fail in several places. Both tests start from the same allowed hosts
// and change other fields, so a missing, extra or reordered message fails the comparison.
Browser base() {
    Browser b;
    b.start_url = "https://w.b.c/login";
    b.allow_hosts = {"*.b.c", "api.example"};
    return b;
}

}  // namespace

TEST(BrowserTextsTest, PassingSettings) {
    Browser b = base();
    b.locale = "en-US";
    b.timezone = "Europe/Berlin";
    // A value of 4096 characters is the longest accepted, an empty one passes, and domains match
    // *.b.c with a leading dot or in capitals.
    b.cookies = {Cookie{"a", std::string(4096, 'x'), ".w.b.c", "/", true, false, "Lax"},
                 Cookie{"b", "", "x.y.b.c", "/", true, false, "Lax"}, Cookie{"c", "v", "W.B.C", "/", true, false, "Lax"}};
    b.http_auth = HttpAuth{"me", "PASS", {"api.example", "*.b.c"}};
    EXPECT_EQ(check_browser_texts(b), std::vector<std::string>{});
}

TEST(BrowserTextsTest, EveryProblemInOrder) {
    Browser b = base();
    b.locale = "en_US";
    b.timezone = "Mars/Base";
    // 4097 characters bring the same message as a forbidden character. The domain .b.c fails
    // because *.b.c covers names below b.c, not b.c itself.
    b.cookies = {Cookie{"a", "x y", std::nullopt, "/", true, false, "Lax"},
                 Cookie{"b", std::string(4097, 'x'), ".b.c", "/", true, false, "Lax"}};
    b.http_auth = HttpAuth{"a:b", "PASS", {"other.example", "w.b.c"}};
    EXPECT_EQ(check_browser_texts(b),
              (std::vector<std::string>{
                  "locale \"en_US\" is not a BCP 47 language tag",
                  "timezone \"Mars/Base\" is not a time zone of the tz database",
                  "cookie a: the value has characters a cookie cannot carry (space, quote, comma, semicolon, backslash, control)",
                  "cookie b: the value has characters a cookie cannot carry (space, quote, comma, semicolon, backslash, control)",
                  "cookie b: domain .b.c is outside allowHosts",
                  "httpAuth.user is empty or has a colon or control character",
                  "httpAuth.hosts: other.example is outside allowHosts",
              }));
}
