// Allowed hosts and browser settings of a browser test.

#include "runner/orchestration/browser_setup.hpp"

#include <gtest/gtest.h>

namespace mendrel::runner {
namespace {

using Hosts = std::vector<std::string>;

// Resolves the settings three times: with nothing but a start URL, with values set, and with a
// secret that cannot be used.
TEST(BrowserSetup, SettingsDefaultsAndPasswords) {
    documents::Browser only_start;
    only_start.start_url = "https://a.b/";
    auto d = resolve_browser_settings(only_start, {});
    EXPECT_EQ(d.width, 1280u);
    EXPECT_EQ(d.height, 800u);
    EXPECT_EQ(d.device_scale_factor, 1.0);
    EXPECT_FALSE(d.mobile);
    EXPECT_EQ(d.locale, "en-US");
    EXPECT_EQ(d.timezone, "UTC");
    EXPECT_EQ(d.color_scheme, "light");
    EXPECT_TRUE(d.permissions.empty() && d.cookies.empty() && !d.geolocation && !d.http_auth);
    EXPECT_EQ(d.user_agent, "");
    EXPECT_EQ(d.start_url, "https://a.b/");

    documents::Browser b = only_start;
    // The viewport leaves out the scale factor, which must then fall back to 1.0 and not to zero.
    b.viewport = documents::Viewport{390, 844, std::nullopt, true};
    b.locale = "de-DE";
    b.permissions = {"geolocation"};
    // The second field names a secret and is not the password itself. The host is written with
    // capitals and a final dot to show that it is normalized to "c.a.b".
    b.http_auth = documents::HttpAuth{"ada", "pw", {"C.A.b."}};
    TestSecrets secrets;
    secrets.known = {{"pw", "hunter2"}};
    auto s = resolve_browser_settings(b, secrets);
    EXPECT_EQ(s.width, 390u);
    EXPECT_EQ(s.height, 844u);
    EXPECT_EQ(s.device_scale_factor, 1.0);
    EXPECT_TRUE(s.mobile);
    EXPECT_EQ(s.locale, "de-DE");
    EXPECT_EQ(s.permissions, Hosts{"geolocation"});
    ASSERT_TRUE(s.http_auth);
    EXPECT_EQ(s.http_auth->password, "hunter2");
    EXPECT_FALSE(s.http_auth->password_error);
    EXPECT_EQ(s.http_auth->hosts, Hosts{"c.a.b"});

    // "pw" is still among the known secrets, so this also shows that a withheld entry wins over a
    // known value.
    secrets.withheld = {{"pw", std::nullopt}};
    auto w = resolve_browser_settings(b, secrets);
    // The settings still resolve: the problem is carried in password_error, for the user of the
    // credentials to report.
    ASSERT_TRUE(w.http_auth && w.http_auth->password_error);
    EXPECT_TRUE(w.http_auth->password_error->starts_with("pw has no value here: trial runs and exploration"));
    // This name is in neither map, which gives a different message from a withheld one.
    b.http_auth->password = "other";
    b.http_auth->hosts.clear();
    auto u = resolve_browser_settings(b, secrets);
    EXPECT_EQ(u.http_auth->password_error, "other is not one of the test's secrets");
    // An empty host list stays empty and is not filled from the start URL.
    EXPECT_TRUE(u.http_auth->hosts.empty());
}

// lookup_secret returns the reason why a secret cannot be used, so nullopt means that it can.
TEST(BrowserSetup, SecretLookup) {
    TestSecrets s;
    s.known = {{"a", "1"}, {"both", "2"}};
    // A withheld secret may bring its own reason; with nullopt the standard text on trial runs is
    // used.
    s.withheld = {{"both", std::nullopt}, {"why", std::string("the monitor has none")}};
    EXPECT_EQ(lookup_secret(s, "a"), std::nullopt);
    EXPECT_EQ(lookup_secret(s, "why"), "why has no value here: the monitor has none");
    EXPECT_EQ(lookup_secret(s, "both"),
              "both has no value here: trial runs and exploration get no secrets unless allowInUnreviewed = true; run "
              "the test locally with --secrets, or with a monitor");
    // Names are case-sensitive: "a" is known, "A" is not.
    EXPECT_EQ(lookup_secret(s, "A"), "A is not one of the test's secrets");
}

}  // namespace
}  // namespace mendrel::runner
