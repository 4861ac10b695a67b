// A Test's target settings resolved with a local run's parameter values.
#include <gtest/gtest.h>

#include <string>

#include "documents/checks/check_doc.hpp"
#include "documents/checks/target.hpp"
#include "documents/kinds/param_values.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using namespace mendrel::documents::testing;
using json::Json;

namespace {

// The body is appended after timeout and script, so plain keys such as environments have to come
// before its first table header. Returns a copy because the document is local, and an empty Test
// if the body is of another typed kind.
kinds::Test read_test(const std::string& body) {
    auto document = read_toml_document(toml_document("Test", "t", "timeout = \"1m\"\nscript = \"s\"\n" + body));
    if (const auto* test = std::get_if<kinds::Test>(&std::get<kinds::TypedBody>(document.body))) return *test;
    return {};
}

// Builds the parameter form of a ParamString: the literal text stays empty and the name is set.
kinds::ParamString target_ref(std::string name, std::optional<std::string> format = std::nullopt) {
    return kinds::ParamString{"", std::move(name), std::move(format)};
}

// Gives success a text of its own, so an unexpected success shows up as an ordinary mismatch and
// error() is read only on failure.
std::string error_of(const Result<TestTarget, std::string>& r) { return r.ok() ? "<ok>" : r.error(); }

}  // namespace

TEST(TargetResolutionTest, ParamStrings) {
    // One value of each JSON type that matters here; only strings can be resolved.
    const ParamValues params = {{"id", "a b"}, {"x", "x"}, {"port", 8080}, {"flag", true}, {"none", nullptr},
                                {"list", Json::array({"a"})}};
    // Literal text is returned as it stands; {} has a meaning only in a format.
    EXPECT_EQ(resolve_param_string(kinds::ParamString::text("lit {}"), params), "lit {}");
    EXPECT_EQ(resolve_param_string(target_ref("id", "id={}"), params), "id=a b");
    // Only the first {} is replaced, so the second one survives. A format with no {} drops the
    // value altogether, as the next line shows.
    EXPECT_EQ(resolve_param_string(target_ref("x", "{}-{}"), params), "x-{}");
    EXPECT_EQ(resolve_param_string(target_ref("x", "none here"), params), "none here");
    EXPECT_EQ(resolve_param_string(target_ref("id"), params), "a b");
    // Numbers, booleans, null and arrays are not converted to text but count as having no value,
    // the same as a missing name. ID fails because names are case-sensitive.
    for (const char* name : {"port", "flag", "none", "list", "missing", "ID"})
        EXPECT_EQ(resolve_param_string(target_ref(name), params), std::nullopt) << name;
}

TEST(TargetResolutionTest, Browser) {
    const kinds::Test test = read_test(
        "[spec.browser]\nstartUrl = { param = \"host\", format = \"https://{}/login\" }\n"
        "allowHosts = [\"https://api.example:8443/x\", { param = \"extra\" }, { param = \"gone\" }]\n"
        "locale = \"de-DE\"\ntimezone = { param = \"tz\" }\ncolorScheme = \"dark\"\npermissions = [\"geolocation\"]\n"
        "viewport = { width = 800, height = 600, deviceScaleFactor = 2.0 }\n"
        "geolocation = { latitude = 1.5, longitude = 2.5 }\n"
        "[[spec.browser.cookies]]\nname = \"a\"\nvalue = { param = \"token\", format = \"t={}\" }\n"
        "[[spec.browser.cookies]]\nname = \"b\"\nvalue = \"v\"\nsecure = false\npath = \"/p\"\nsameSite = \"Strict\"\n"
        "domain = \".app.example\"\nhttpOnly = true\n"
        "[spec.browser.httpAuth]\nuser = { param = \"user\" }\npassword = \"PASS\"\n");
    // The value of gone is a number, so it cannot be resolved and its allowHosts entry has to
    // disappear.
    const ParamValues params = {{"host", "app.example"}, {"extra", "other.example"}, {"tz", "UTC"},
                                {"token", "abc"},         {"user", "me"},             {"gone", 1}};
    auto resolved = resolve_test_target(test, params);
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    const Browser& browser = std::get<Browser>(resolved.value());
    Browser expected;
    expected.start_url = "https://app.example/login";
    // A URL is cut down to its host, without scheme, port and path. The entry for gone is skipped
    // and does not fail the whole target, unlike the other settings.
    expected.allow_hosts = {"api.example", "other.example"};
    expected.viewport = Viewport{800, 600, 2.0, false};
    expected.locale = "de-DE";
    expected.timezone = "UTC";
    expected.color_scheme = "dark";
    expected.permissions = {"geolocation"};
    expected.geolocation = Geolocation{1.5, 2.5, std::nullopt};
    // Cookie a takes the defaults: path "/", Lax, not httpOnly, and secure because the start URL
    // is https. Cookie b sets secure = false, which wins over that default.
    expected.cookies = {Cookie{"a", "t=abc", std::nullopt, "/", true, false, "Lax"},
                        Cookie{"b", "v", ".app.example", "/p", false, true, "Strict"}};
    // With no hosts listed, the credentials are limited to the host of the resolved start URL.
    expected.http_auth = HttpAuth{"me", "PASS", {"app.example"}};
    EXPECT_EQ(browser, expected);
}

TEST(TargetResolutionTest, CookieDefaultsAndAuthHosts) {
    auto browser_with = [](std::string start, std::string auth) {
        return read_test("[spec.browser]\nstartUrl = \"" + start + "\"\n[[spec.browser.cookies]]\nname = \"c\"\nvalue = \"v\"\n" +
                         auth);
    };
    // A hosts value of nullopt means that no httpAuth is expected at all.
    struct Case {
        std::string start, auth;
        bool secure;
        std::optional<std::vector<std::string>> hosts;
    };
    const Case cases[] = {
        {"https://a.example/", "", true, std::nullopt},
        {"http://a.example/", "", false, std::nullopt},
        {"HTTPS://a.example/", "", false, std::nullopt},
        {"https://u@a.example:1/", "[spec.browser.httpAuth]\nuser = \"me\"\npassword = \"P\"\n", true,
         std::vector<std::string>{"a.example"}},
        {"https://a.example/", "[spec.browser.httpAuth]\nuser = \"me\"\npassword = \"P\"\nhosts = []\n", true,
         std::vector<std::string>{"a.example"}},
        {"https://a.example/", "[spec.browser.httpAuth]\nuser = \"me\"\npassword = \"P\"\nhosts = [\"*.b\", \"c\"]\n", true,
         std::vector<std::string>{"*.b", "c"}},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_browser_target(browser_with(c.start, c.auth), {});
        ASSERT_TRUE(resolved.ok()) << c.start;
        EXPECT_EQ(resolved.value().cookies.at(0).secure, c.secure) << c.start;
        EXPECT_EQ(resolved.value().cookies.at(0).same_site, "Lax");
        EXPECT_EQ(resolved.value().cookies.at(0).path, "/");
        if (c.hosts) {
            ASSERT_TRUE(resolved.value().http_auth.has_value());
            EXPECT_EQ(resolved.value().http_auth->hosts, *c.hosts) << c.auth;
        } else {
            EXPECT_FALSE(resolved.value().http_auth.has_value());
        }
    }
}

TEST(TargetResolutionTest, Failures) {
    const std::string params = "[spec.params.p]\ntype = \"string\"\n";
    struct Case {
        std::string body;
        ParamValues values;
        std::string error;
    };
    // Each message names the setting and then the parameter. A cookie is identified by its name,
    // and an argument by its zero-based index, so b is desktop.args.1 although c after it
    // resolves. Having both browser and desktop gives the same error as having neither.
    const Case cases[] = {
        {"[spec.browser]\nstartUrl = { param = \"p\" }\n", {{"p", 8080}}, "startUrl: parameter p has no value"},
        {"[spec.browser]\nstartUrl = { param = \"p\" }\n", {}, "startUrl: parameter p has no value"},
        {"[spec.browser]\nstartUrl = \"https://a\"\nlocale = { param = \"l\" }\n", {}, "locale: parameter l has no value"},
        {"[spec.browser]\nstartUrl = \"https://a\"\ntimezone = { param = \"z\" }\n", {{"z", nullptr}},
         "timezone: parameter z has no value"},
        {"[spec.browser]\nstartUrl = \"https://a\"\n[[spec.browser.cookies]]\nname = \"sid\"\nvalue = { param = \"s\" }\n", {},
         "cookie sid: parameter s has no value"},
        {"[spec.browser]\nstartUrl = \"https://a\"\n[spec.browser.httpAuth]\nuser = { param = \"u\" }\npassword = \"P\"\n", {},
         "httpAuth.user: parameter u has no value"},
        {"[spec.desktop]\napp = { param = \"a\" }\n", {}, "desktop.app: parameter a has no value"},
        {"[spec.desktop]\napp = \"x\"\nargs = [\"-v\", { param = \"b\" }, { param = \"c\" }]\n", {{"c", "ok"}},
         "desktop.args.1: parameter b has no value"},
        {"", {}, "a test has either browser or desktop"},
        {"[spec.browser]\nstartUrl = \"https://a\"\n[spec.desktop]\napp = \"x\"\n", {}, "a test has either browser or desktop"},
    };
    // The parameter table comes first, so each non-empty body has to open with its own table
    // header or its keys would fall into spec.params.p.
    for (const auto& c : cases) EXPECT_EQ(error_of(resolve_test_target(read_test(params + c.body), c.values)), c.error) << c.body;
}

TEST(TargetResolutionTest, Desktop) {
    const kinds::Test test = read_test(
        "[spec.desktop]\napp = { param = \"app\", format = \"C:/{}.exe\" }\nargs = [\"--x\", { param = \"a\" }]\n"
        "allowHosts = [\"https://h.example/\", { param = \"missing\" }, { param = \"host\" }]\n");
    // The parameter missing is left out on purpose: an unresolved allowHosts entry is dropped for
    // desktop targets too, where an unresolved argument would be an error.
    auto resolved = resolve_test_target(test, {{"app", "calc"}, {"a", "1"}, {"host", "k.example:9"}});
    ASSERT_TRUE(resolved.ok()) << resolved.error();
    // The entry k.example:9 keeps its port because it has no scheme; only the URL is reduced to
    // its host.
    EXPECT_EQ(std::get<Desktop>(resolved.value()),
              (Desktop{"C:/calc.exe", {"--x", "1"}, {"h.example", "k.example:9"}}));
}

TEST(TargetResolutionTest, ParamNamesAndEnvironments) {
    const kinds::Test test = read_test(
        "environments = [\"prod-*\", \"staging\"]\n"
        "[spec.browser]\nstartUrl = { param = \"host\" }\nallowHosts = [\"x\", { param = \"extra\" }]\n"
        "[[spec.browser.cookies]]\nname = \"c\"\nvalue = { param = \"host\" }\n");
    // Parameters are collected from nested settings such as cookies and allowHosts as well. The
    // result is a set, so host appears once although two settings use it.
    EXPECT_EQ(target_param_names(test), (std::set<std::string>{"extra", "host"}));
    // Patterns are case-sensitive and must match the whole name; * also matches nothing, so
    // "prod-" passes. The first element is spelled out as a std::pair because the list's type is
    // deduced from it.
    for (auto [name, runs] : {std::pair{"prod-eu", true}, {"staging", true}, {"Prod-eu", false}, {"stage", false},
                              {"prod-", true}})
        EXPECT_EQ(test_runs_in_environment(test, name), runs) << name;
    // Without an environments list the test is not restricted to any environment.
    EXPECT_TRUE(test_runs_in_environment(read_test(""), "anything"));
}
