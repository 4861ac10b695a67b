// The rules of a Test's browser settings, each edge case a document whose
// whole issue list is compared.
#include <gtest/gtest.h>

#include <string>

#include "documents/checks/check_doc.hpp"
#include "documents/checks/target_checks.hpp"

using namespace mendrel;
using namespace mendrel::documents;
using namespace mendrel::documents::testing;

namespace {

// Goes to both the rules under test and the expected list, so the two agree on the document path.
// The documents themselves are built in memory.
const std::string kPath = "tests/web/t.toml";

// The issues of the browser rules for a Test whose spec body ends with
// `body` (which holds the [spec.browser] table and what else it needs).
DocumentIssues browser_issues(const std::string& body) {
    // timeout and script come before body because in TOML a key belongs to the last table header
    // above it. After [spec.browser] they would be read as browser settings.
    auto document = read_toml_document(toml_document("Test", "t", "timeout = \"1m\"\nscript = \"s\"\n" + body));
    const auto* test = std::get_if<kinds::Test>(&std::get<kinds::TypedBody>(document.body));
    DocumentIssues issues;
    // Only the browser rules run, so issues that other checks might raise for these short
    // documents stay out of the list.
    if (test && test->browser) check_browser_settings(kPath, *test, issues);
    return issues;
}

// An empty expected list means the settings are accepted. The name is only printed on failure, to
// tell the cases of one table apart.
struct Case {
    std::string name;
    std::string body;
    std::vector<Expected> expected;
};

void run_cases(const std::vector<Case>& cases) {
    // The lists are compared as a whole, so an issue too many fails just like a missing one. The
    // loop goes on after a failure and reports every case that differs.
    for (const auto& c : cases) EXPECT_EQ(browser_issues(c.body), expected_issues(kPath, c.expected)) << c.name;
}

// Gives one parameter of the right type for references and one of the wrong type; "nope" in the
// cases stands for a name that is not declared. The text ends inside the table of n, so whatever
// follows has to open a table of its own.
const std::string kParams = "[spec.params.host]\ntype = \"string\"\n[spec.params.n]\ntype = \"integer\"\n";
// The minus signs are U+2212, not the ASCII hyphen. Typing a plain hyphen here makes every range
// case fail with text that looks the same.
const std::string kGeoRange =
    "geolocation is latitude \u221290 to 90, longitude \u2212180 to 180, accuracy 0 to 100000 metres";

// The names c0, c1 and so on are distinct. Each header appends one entry to the array, so a cookie
// added after cookies(3) has index 3 in the issue paths.
std::string cookies(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += "[[spec.browser.cookies]]\nname = \"c" + std::to_string(i) + "\"\nvalue = \"v\"\n";
    return out;
}

}  // namespace

TEST(BrowserChecksTest, StartUrlAndAllowHosts) {
    run_cases({
        {"http alone", "[spec.browser]\nstartUrl = \"http://\"", {}},
        {"https", "[spec.browser]\nstartUrl = \"https://a.b.c/x\"", {}},
        {"upper case scheme", "[spec.browser]\nstartUrl = \"Https://a.b.c\"",
         {{"test.start_url", "startUrl must be an http(s) URL", "spec.browser.startUrl"}}},
        {"ftp", "[spec.browser]\nstartUrl = \"ftp://a.b.c\"",
         {{"test.start_url", "startUrl must be an http(s) URL", "spec.browser.startUrl"}}},
        {"format with placeholder", kParams + "[spec.browser]\nstartUrl = { param = \"host\", format = \"https://{}/login\" }", {}},
        {"format without placeholder", kParams + "[spec.browser]\nstartUrl = { param = \"host\", format = \"https://%s\" }",
         {{"test.start_url", "startUrl's format places the value at {}", "spec.browser.startUrl"}}},
        {"reference to a number parameter and a bad format",
         kParams + "[spec.browser]\nstartUrl = { param = \"n\", format = \"x\" }",
         {{"test.param_ref", "n is not a string parameter", "spec.browser.startUrl"},
          {"test.start_url", "startUrl's format places the value at {}", "spec.browser.startUrl"}}},
        {"allowHosts with a format",
         kParams + "[spec.browser]\nstartUrl = \"https://a\"\nallowHosts = [\"x\", { param = \"host\", format = \"{}.b.c\" }, "
                   "{ param = \"nope\" }]",
         {{"test.allow_hosts", "an allowHosts entry is a host or { param = \"<name>\" }, without format",
           "spec.browser.allowHosts.1"},
          {"test.param_ref", "nope is not a parameter of the test", "spec.browser.allowHosts.2"}}},
    });
}

TEST(BrowserChecksTest, ViewportLocaleTimezoneColorScheme) {
    const std::string head = "[spec.browser]\nstartUrl = \"https://a\"\n";
    // Takes the factor as TOML text, so each case controls exactly what is parsed. Width and
    // height are 1 throughout and raise no issue.
    auto scale = [&](std::string f) { return head + "viewport = { width = 1, height = 1, deviceScaleFactor = " + f + " }"; };
    // Both ends of the range belong to it: 1.0 and 4.0 pass, 0.5 and 4.5 give this issue.
    const Expected bad_scale{"test.browser", "viewport.deviceScaleFactor is 1 to 4", "spec.browser.viewport.deviceScaleFactor"};
    // Letter case matters in one setting and not in another: the time zone "europe/berlin" is
    // found, but the color scheme "Dark" is refused. The locale en_US fails for its underscore,
    // where a BCP 47 tag has a hyphen.
    run_cases({
        {"scale 4", scale("4.0"), {}},
        {"scale 1", scale("1.0"), {}},
        {"scale 0.5", scale("0.5"), {bad_scale}},
        {"scale 4.5", scale("4.5"), {bad_scale}},
        {"locale and timezone", head + "locale = \"de-DE\"\ntimezone = \"europe/berlin\"", {}},
        {"bad locale and timezone", head + "locale = \"en_US\"\ntimezone = \"Mars/Base\"",
         {{"test.browser", "locale: \"en_US\" is not a BCP 47 language tag such as en-US or de-DE", "spec.browser.locale"},
          {"test.browser", "timezone: \"Mars/Base\" is not a time zone of the tz database such as UTC or Europe/Berlin",
           "spec.browser.timezone"}}},
        {"colorScheme", head + "colorScheme = \"Dark\"",
         {{"test.browser", "colorScheme \"Dark\" is not \"light\" or \"dark\"", "spec.browser.colorScheme"}}},
        {"colorScheme light", head + "colorScheme = \"light\"", {}},
    });
}

TEST(BrowserChecksTest, PermissionsAndGeolocation) {
    const std::string head = "[spec.browser]\nstartUrl = \"https://a\"\n";
    // A repeated permission is reported at its later place, index 2, and only if it is a permitted
    // one: camera and clipboard-read get their own message each time and no remark about being
    // listed twice. The range check gives one issue for the whole geolocation, even when longitude
    // and accuracy are both out of range, and does not hide the missing permission, so latitude 91
    // yields two.
    run_cases({
        {"twice", head + "permissions = [\"geolocation\", \"notifications\", \"geolocation\"]",
         {{"test.browser", "permission \"geolocation\" is listed twice", "spec.browser.permissions.2"}}},
        {"unknown and clipboard-read", head + "permissions = [\"camera\", \"clipboard-read\", \"clipboard-read\", \"camera\"]",
         {{"test.browser", "permission \"camera\" is not one of geolocation, notifications, clipboard-write",
           "spec.browser.permissions.0"},
          {"test.browser",
           "permission \"clipboard-read\" is not granted: the runner's browser and its clipboard are shared by concurrent runs",
           "spec.browser.permissions.1"},
          {"test.browser",
           "permission \"clipboard-read\" is not granted: the runner's browser and its clipboard are shared by concurrent runs",
           "spec.browser.permissions.2"},
          {"test.browser", "permission \"camera\" is not one of geolocation, notifications, clipboard-write",
           "spec.browser.permissions.3"}}},
        {"latitude 91 without permission", head + "geolocation = { latitude = 91.0, longitude = 0.0 }",
         {{"test.browser", kGeoRange, "spec.browser.geolocation"},
          {"test.browser", "geolocation needs \"geolocation\" in permissions", "spec.browser.geolocation"}}},
        {"bounds", head + "permissions = [\"geolocation\"]\ngeolocation = { latitude = -90.0, longitude = 180.0, accuracy = 0.0 }", {}},
        {"accuracy", head + "permissions = [\"geolocation\"]\ngeolocation = { latitude = 0.0, longitude = -180.5, accuracy = 100001.0 }",
         {{"test.browser", kGeoRange, "spec.browser.geolocation"}}},
    });
}

TEST(BrowserChecksTest, Cookies) {
    // The wildcard covers names below b.c but not b.c itself, which the domain cases rely on.
    const std::string https = "[spec.browser]\nstartUrl = \"https://w.b.c\"\nallowHosts = [\"*.b.c\"]\n";
    const std::string http = "[spec.browser]\nstartUrl = \"http://w.b.c/\"\n";
    // The address comes from a parameter, so its scheme is not known when the document is checked.
    // Rules that depend on https have to decide without it.
    const std::string ref = kParams + "[spec.browser]\nstartUrl = { param = \"host\" }\n";
    // Each call adds one entry to the array, so calls joined with + get the indexes 0, 1, 2 in the
    // order written.
    auto cookie = [](std::string fields) { return "[[spec.browser.cookies]]\n" + fields + "\n"; };
    // The limit is reported once for the whole array, with no index in the path. The 51 cookies
    // are valid one by one, so nothing else may appear.
    std::vector<Expected> many = {{"test.browser", "at most 50 cookies", "spec.browser.cookies"}};
    // A cookie without a secure field passes as secure when startUrl is https, so sameSite None is
    // accepted there, but not with secure = false. Under a reference the two rules differ:
    // sameSite None is refused, while a __Secure- name passes. A value may have 4096 bytes, and
    // one more gives the same message as a forbidden character. An empty value is allowed, an
    // empty name is not.
    std::vector<Case> cases = {
        {"51 cookies", https + cookies(51), many},
        {"50 cookies", https + cookies(50), {}},
        {"__Host- under http", http + cookie("name = \"__Host-id\"\nvalue = \"v\"\npath = \"/app\""),
         {{"test.browser", "cookie __Host-id: its prefix needs secure", "spec.browser.cookies.0.secure"},
          {"test.browser", "cookie __Host-id: a __Host- cookie has no domain and path /", "spec.browser.cookies.0.domain"}}},
        {"sameSite None under https", https + cookie("name = \"a\"\nvalue = \"v\"\nsameSite = \"None\""), {}},
        {"sameSite None under a reference", ref + cookie("name = \"a\"\nvalue = \"v\"\nsameSite = \"None\""),
         {{"test.browser", "cookie a: sameSite \"None\" needs secure", "spec.browser.cookies.0.sameSite"}}},
        {"sameSite None, secure false", https + cookie("name = \"a\"\nvalue = \"v\"\nsameSite = \"None\"\nsecure = false"),
         {{"test.browser", "cookie a: sameSite \"None\" needs secure", "spec.browser.cookies.0.sameSite"}}},
        {"__Secure- under a reference", ref + cookie("name = \"__Secure-a\"\nvalue = \"v\""), {}},
        {"sameSite lax", https + cookie("name = \"a\"\nvalue = \"v\"\nsameSite = \"lax\""),
         {{"test.browser", "cookie a: sameSite \"lax\" is not \"Strict\", \"Lax\" or \"None\"", "spec.browser.cookies.0.sameSite"}}},
        {"bad name and value", https + cookie("name = \"a b\"\nvalue = \"x y\"") + cookie("name = \"\"\nvalue = \"\""),
         {{"test.browser", "cookie name \"a b\" is not a token (letters, digits and !#$%&'*+-.^_`|~)", "spec.browser.cookies.0.name"},
          {"test.browser",
           "cookies.0.value: \"x y\" has characters a cookie cannot carry (space, quote, comma, semicolon, backslash, control)",
           "spec.browser.cookies.0.value"},
          {"test.browser", "cookie name \"\" is not a token (letters, digits and !#$%&'*+-.^_`|~)", "spec.browser.cookies.1.name"}}},
        {"value 4097 bytes", https + cookie("name = \"a\"\nvalue = \"" + std::string(4097, 'x') + "\""),
         {{"test.browser",
           "cookies.0.value: \"" + std::string(4097, 'x') +
               "\" has characters a cookie cannot carry (space, quote, comma, semicolon, backslash, control)",
           "spec.browser.cookies.0.value"}}},
        {"value 4096 bytes", https + cookie("name = \"a\"\nvalue = \"" + std::string(4096, 'x') + "\""), {}},
        {"value reference at index 3", ref + cookies(3) + cookie("name = \"d\"\nvalue = { param = \"nope\" }"),
         {{"test.param_ref", "nope is not a parameter of the test", "spec.browser.cookies.3.value"}}},
        {"path", https + cookie("name = \"a\"\nvalue = \"v\"\npath = \"app\"") + cookie("name = \"__Host-b\"\nvalue = \"v\"\npath = \"\""),
         {{"test.browser", "cookie a: path starts with /", "spec.browser.cookies.0.path"},
          {"test.browser", "cookie __Host-b: path starts with /", "spec.browser.cookies.1.path"},
          {"test.browser", "cookie __Host-b: a __Host- cookie has no domain and path /", "spec.browser.cookies.1.domain"}}},
        {"domains inside and outside",
         https + cookie("name = \"a\"\nvalue = \"v\"\ndomain = \".b.c\"") + cookie("name = \"b\"\nvalue = \"v\"\ndomain = \"b.c\"") +
             cookie("name = \"c\"\nvalue = \"v\"\ndomain = \"a.b.c\"") + cookie("name = \"d\"\nvalue = \"v\"\ndomain = \".a.b.c\"") +
             cookie("name = \"e\"\nvalue = \"v\"\ndomain = \"A.B.C.\"") + cookie("name = \"f\"\nvalue = \"v\"\ndomain = \"...\"") +
             cookie("name = \"g\"\nvalue = \"v\"\ndomain = \"a.b.c:443\""),
         {{"test.browser", "cookie a: domain .b.c is outside allowHosts", "spec.browser.cookies.0.domain"},
          {"test.browser", "cookie b: domain b.c is outside allowHosts", "spec.browser.cookies.1.domain"},
          {"test.browser", "cookie f: domain \"...\" is not a host name", "spec.browser.cookies.5.domain"},
          {"test.browser", "cookie g: domain \"a.b.c:443\" is not a host name", "spec.browser.cookies.6.domain"}}},
        {"domain under an allowHosts reference",
         kParams + "[spec.browser]\nstartUrl = \"https://w.b.c\"\nallowHosts = [{ param = \"host\" }]\n" +
             cookie("name = \"a\"\nvalue = \"v\"\ndomain = \"elsewhere.org\""),
         {}},
    };
    // For the domain cases, allowHosts has "*.b.c": "a.b.c", ".a.b.c" and "A.B.C." match, so a
    // leading dot, letter case and a final dot do not count, while "b.c" and ".b.c" lack a label
    // in front. A text that is no host name gets that message alone. With a reference in
    // allowHosts the permitted hosts are unknown, so elsewhere.org raises no issue.
    run_cases(cases);
}

TEST(BrowserChecksTest, HttpAuth) {
    // PASS is the one declared secret, and httpAuth.password has to give its name in the same
    // letter case. The last header is [spec.browser], so the httpAuth table must come after this
    // text.
    const std::string head = "[spec.secrets]\nPASS = { required = true }\n[spec.browser]\nstartUrl = \"https://w.b.c\"\nallowHosts = [\"*.b.c\"]\n";
    // Writes a table of its own under spec.browser, so no further browser key can follow it
    // without a new header.
    auto auth = [](std::string fields) { return "[spec.browser.httpAuth]\n" + fields + "\n"; };
    // One message covers three causes: an empty user, a colon, which separates user and password
    // in HTTP basic authentication, and a control character. The last case uses U+0085, so the
    // check goes beyond ASCII.
    const Expected bad_user{"test.browser", "httpAuth.user is empty or has a colon or control character", "spec.browser.httpAuth.user"};
    // The message does not quote the text it refuses, as that may be a real password typed in
    // place of a secret's name. Keep it that way when changing the wording.
    const Expected bad_password{"test.browser", "httpAuth.password names an entry of secrets; the text given is none",
                                "spec.browser.httpAuth.password"};
    // A host pattern is first checked for its form, then against allowHosts. "*.b.c" equals the
    // allowed pattern and passes, "*.c" is wider and is refused, and "b.c" lies outside the
    // wildcard. When startUrl is a reference, the permitted hosts are not known yet and x.org is
    // let through. A user reference with a wrong type and a bad format gives both issues, as
    // startUrl does.
    run_cases({
        {"good", head + auth("user = \"me\"\npassword = \"PASS\"\nhosts = [\"a.b.c\", \"*.b.c\", \"w.b.c\"]"), {}},
        {"colon in user", head + auth("user = \"a:b\"\npassword = \"PASS\""), {bad_user}},
        {"empty user", head + auth("user = \"\"\npassword = \"PASS\""), {bad_user}},
        {"control in user", head + auth("user = \"a\\u0085\"\npassword = \"PASS\""), {bad_user}},
        {"password differs in case", head + auth("user = \"me\"\npassword = \"pass\""), {bad_password}},
        {"no secrets", "[spec.browser]\nstartUrl = \"https://a\"\n" + auth("user = \"me\"\npassword = \"hunter2\""), {bad_password}},
        {"user reference", kParams + head + auth("user = { param = \"n\", format = \"x\" }\npassword = \"PASS\""),
         {{"test.param_ref", "n is not a string parameter", "spec.browser.httpAuth.user"},
          {"test.browser", "httpAuth.user's format places the value at {}", "spec.browser.httpAuth.user"}}},
        {"hosts", head + auth("user = \"me\"\npassword = \"PASS\"\nhosts = [\"\", \"a.b.c:80\", \"b.c\", \"*.c\"]"),
         {{"test.browser", "httpAuth.hosts: \"\" is not a host pattern", "spec.browser.httpAuth.hosts.0"},
          {"test.browser", "httpAuth.hosts: \"a.b.c:80\" is not a host pattern", "spec.browser.httpAuth.hosts.1"},
          {"test.browser", "httpAuth.hosts: b.c is outside allowHosts", "spec.browser.httpAuth.hosts.2"},
          {"test.browser", "httpAuth.hosts: *.c is outside allowHosts", "spec.browser.httpAuth.hosts.3"}}},
        {"hosts under a startUrl reference",
         kParams + "[spec.secrets]\nPASS = { required = true }\n[spec.browser]\nstartUrl = { param = \"host\" }\n" +
             auth("user = \"me\"\npassword = \"PASS\"\nhosts = [\"x.org\"]"),
         {}},
    });
}
