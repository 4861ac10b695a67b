// Emulation commands, cookies for the script and the context, and the
// batch send's order and first-failure rule, without a browser.

#include <gtest/gtest.h>

#include "runner/engines/proxy/url.hpp"
#include "runner/engines/cdp/batch.hpp"
#include "runner/surfaces/page/context/browser_settings.hpp"
#include "runner/support/browser_support.hpp"
#include "runner/support/stand_in_browser.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

std::vector<std::string> methods(const std::vector<EmulationEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.label + " " + std::string(e.command.method.name()));
    return out;
}

TEST(Emulation, StrictAddsViewportTouchAndGeolocationOnlyWhenAsked) {
    BrowserSettings s;
    s.user_agent = "UA";
    EXPECT_EQ(methods(emulation_entries(s, false)),
              (std::vector<std::string>{"locale Emulation.setLocaleOverride", "timezone Emulation.setTimezoneOverride",
                                        "locale Network.setUserAgentOverride", "colorScheme Emulation.setEmulatedMedia"}));
    auto strict = emulation_entries(s, true);
    ASSERT_EQ(strict.size(), 5u);
    EXPECT_EQ(json::write(strict[2].command.params), R"({"acceptLanguage":"en-US","userAgent":"UA"})");
    EXPECT_EQ(json::write(strict[3].command.params),
              R"({"features":[{"name":"prefers-color-scheme","value":"light"}]})");
    EXPECT_EQ(json::write(strict[4].command.params), R"({"deviceScaleFactor":1.0,"height":800,"mobile":false,"width":1280})");

    s.mobile = true;
    s.geolocation = documents::Geolocation{52.5, 13.4, std::nullopt};
    auto all = emulation_entries(s, true);
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[5].command.method, "Emulation.setTouchEmulationEnabled");
    EXPECT_EQ(json::write(all[5].command.params), R"({"enabled":true,"maxTouchPoints":5})");
    EXPECT_EQ(all[6].label, "geolocation");
    EXPECT_EQ(all[6].command.params["accuracy"], 10.0);
    EXPECT_EQ(emulation_entries(s, false).size(), 4u);
}

TEST(Emulation, BatchGoesOutInOrderAndReportsTheFirstFailureInListOrder) {
    test::Runtime rt;
    test::StandInBrowser browser;
    auto conn = browser.connection();
    BrowserSettings s;
    auto entries = emulation_entries(s, true);
    std::vector<CdpCommand> commands;
    for (const auto& e : entries) commands.push_back(e.command);
    auto fut = rt.spawn(send_batch(conn, on_session(commands, "S")));
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < entries.size(); ++i) {
        auto text = browser.commands().receive_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        ASSERT_TRUE(text);
        auto msg = json::parse(*text);
        EXPECT_EQ(msg["method"], entries[i].command.method.name());
        EXPECT_EQ(msg["sessionId"], "S");
        ids.push_back(msg["id"]);
    }
    // The viewport's failure answers first; the time zone is earlier in the list.
    browser.deliver(Json{{"id", ids[4]}, {"error", {{"message", "bad size"}}}, {"sessionId", "S"}});
    browser.deliver(Json{{"id", ids[1]}, {"error", {{"message", "Invalid timezone"}}}, {"sessionId", "S"}});
    for (size_t i : {0, 2, 3}) browser.deliver(Json{{"id", ids[i]}, {"result", Json::object()}, {"sessionId", "S"}});
    auto results = fut.get();
    EXPECT_EQ(emulation_failure(entries, results),
              "browser: emulating timezone: Emulation.setTimezoneOverride: Invalid timezone");
}

TEST(Emulation, ClosedConnectionFailsWithTheClosedText) {
    test::Runtime rt;
    test::StandInBrowser browser;
    browser.end();
    auto conn = browser.connection();
    auto entries = emulation_entries(BrowserSettings{}, true);
    std::vector<CdpCommand> commands;
    for (const auto& e : entries) commands.push_back(e.command);
    auto results = rt.run(send_batch(conn, on_session(commands, "S")));
    EXPECT_EQ(emulation_failure(entries, results), "browser: emulating locale: browser connection closed");
}

TEST(Cookies, ScriptCookiesTakeDefaultsAndMaskSecrets) {
    const Secrets secrets(Secrets::Table{{"token", "s3cr3t"}});
    struct Case {
        const char* cookie;
        const char* want;
    } cases[] = {
        {R"({"name":"a","value":"x-s3cr3t-y","domain":"d","path":"/","expires":12.9,"session":false,"secure":true,"sameSite":"Lax"})",
         R"({"domain":"d","expires":12,"httpOnly":false,"name":"a","path":"/","sameSite":"Lax","secure":true,"value":"x-<secret:token>-y"})"},
        {R"({"name":"b","expires":100,"session":true,"sameSite":"lax"})",
         R"({"domain":"","expires":null,"httpOnly":false,"name":"b","path":"","sameSite":null,"secure":false,"value":""})"},
        {R"({"name":"c","expires":-1,"httpOnly":true,"value":""})",
         R"({"domain":"","expires":null,"httpOnly":true,"name":"c","path":"","sameSite":null,"secure":false})"},
        {R"({"name":5,"expires":1e300,"httpOnly":"yes","value":7})",
         R"({"domain":"","expires":9223372036854775807,"httpOnly":false,"name":"","path":"","sameSite":null,"secure":false,"value":""})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::write(cookie_for_script(json::parse(c.cookie), secrets, Secrets())), c.want) << c.cookie;
}

TEST(Cookies, OriginsAndContextParameters) {
    EXPECT_EQ(cookie_origin("https://ExAmple.COM/path?q=1"), "https://example.com");
    EXPECT_EQ(cookie_origin("http://example.com:80/x"), "http://example.com");
    EXPECT_EQ(cookie_origin("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080");
    EXPECT_EQ(cookie_origin("data:text/plain,hi"), "null");
    EXPECT_EQ(cookie_origin("not a url"), "not a url");

    BrowserSettings s;
    s.start_url = "http://localhost:8123/start/page";
    std::vector<documents::Cookie> cookies = {
        {"a", "1", std::nullopt, "/", false, false, "Lax"},
        {"b", "2", std::string("..example.com"), "/p", true, true, "None"},
        {"c", "3", std::string(".10.0.0.1"), "/", false, false, "Strict"},
        {"d", "4", std::string("::1"), "/", false, false, "Lax"},
        {"e", "5", std::string("..."), "/", false, false, "Lax"},
    };
    auto p = cookie_params(cookies, s);
    EXPECT_EQ(json::write(p[0]),
              R"({"httpOnly":false,"name":"a","path":"/","sameSite":"Lax","secure":false,"url":"http://localhost:8123","value":"1"})");
    EXPECT_EQ(p[1]["domain"], ".example.com");
    EXPECT_FALSE(p[1].contains("url"));
    EXPECT_EQ(p[2]["domain"], "10.0.0.1");
    EXPECT_EQ(p[3]["domain"], "::1");
    EXPECT_EQ(p[4]["domain"], ".");
}

TEST(Cookies, FetchParametersPauseEveryRequest) {
    EXPECT_EQ(json::write(fetch_enable_params()),
              R"({"handleAuthRequests":true,"patterns":[{"requestStage":"Request","urlPattern":"*"}]})");
}

}  // namespace
}  // namespace mendrel::runner
