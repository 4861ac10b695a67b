// The page cookie source of app.request against a real page: the context's
// cookies for a URL become one cookie header text.

#include <gtest/gtest.h>

#include "runner/support/page_fixture.hpp"
#include "runner/surfaces/http/http_exec.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/context/first_page_setup.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

class RequestCookies : public test::PageBrowser {
protected:
    void SetUp() override {
        PageBrowser::SetUp();
        page = open_page();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // the page without checking it.
        ASSERT_TRUE(page);
        auto [tx, rx] = OneShot<TargetCreation>::make();
        ASSERT_EQ(rt.run(init_page_session(page, std::make_shared<BrowserSettings>(), true, std::move(rx))),
                  std::nullopt);
    }
    // The ASSERT leaves only this helper: the failure is recorded, but the calling test goes on.
    void set_cookie(const std::string& name, const std::string& value, const std::string& url) {
        auto r = rt.run(page_command(*page, runner::Cdp::network_set_cookie, Json{{"name", name}, {"value", value}, {"url", url}}));
        ASSERT_TRUE(r.ok()) << r.error().message;
    }
    std::shared_ptr<Page> page;
};

TEST_F(RequestCookies, ThePagesCookiesForTheUrl) {
    set_cookie("a", "1", "http://127.0.0.1:8080/");
    set_cookie("b", "", "http://127.0.0.1:8080/");
    set_cookie("other", "x", "http://localhost:8080/");
    auto source = page_cookie_source(page);
    // The port is the same and the path lies below the one the cookies were set for; the cookie
    // set for localhost belongs to another host and stays out.
    auto got = rt.run(source("http://127.0.0.1:8080/some/path"));
    ASSERT_TRUE(got.ok()) << got.error().message;
    ASSERT_TRUE(got.value());
    // Both cookies, in the browser's order.
    std::string text = *got.value();
    EXPECT_TRUE(text == "a=1; b=" || text == "b=; a=1") << text;
    auto none = rt.run(source("http://example.test/"));
    ASSERT_TRUE(none.ok());
    // No value at all, not an empty text, so that the request goes out without an empty cookie
    // header.
    EXPECT_EQ(none.value(), std::nullopt);
}

TEST(CookiePairs, SkipsEntriesWithoutANameOrATextValue) {
    Json answer = {{"cookies",
                    {{{"name", "a"}, {"value", "1"}},
                     {{"name", ""}, {"value", "2"}},
                     {{"name", "c"}, {"value", 3}},
                     {{"value", "4"}},
                     "junk",
                     {{"name", "e"}, {"value", ""}}}}};
    // Only a and e remain: the others have an empty name, a number as value, no name, or are no
    // object. An empty value is still text, so e stays.
    EXPECT_EQ(cookie_pairs(answer), "a=1; e=");
    EXPECT_EQ(cookie_pairs(Json{{"cookies", Json::array()}}), std::nullopt);
    EXPECT_EQ(cookie_pairs(Json::object()), std::nullopt);
}

}  // namespace
}  // namespace mendrel::runner
