// Host admission, host and text helpers of the page layer.

#include <gtest/gtest.h>

#include "runner/page/commands.hpp"
#include "runner/page/helpers.hpp"

namespace mendrel::runner {
namespace {

using json::Json;

TEST(PageHelpers, NavigationUrlsAreAdmittedByScheme) {
    std::vector<std::string> none;
    // The allow list is empty here, so no entry can be what admits these URLs.
    for (const char* url : {"about:blank", "data:text/html,hi", "blob:http://x/1", "javascript:void 0",
                            "chrome-error://chromewebdata/"})
        EXPECT_TRUE(check_navigation_url(none, url)) << url;
    std::vector<std::string> allow{"example.com", "*.corp.test", "::1"};
    struct Case {
        const char* url;
        bool admitted;
    } cases[] = {
        {"file:///etc/passwd", false},
        {"https://EXAMPLE.com./x", true},
        {"https://corp.test/", false},
        {"https://a.b.corp.test/", true},
        {"http://[::1]:8080/", true},
        {"wss://example.com/socket", true},
        {"ftp://example.com/", false},
        {"no url at all", false},
        {"https://other.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_navigation_url(allow, c.url), c.admitted) << c.url;
}

TEST(PageHelpers, HostsAreNormalised) {
    EXPECT_EQ(normalize_host("  Example.COM.. "), "example.com");
    EXPECT_EQ(normalize_host("host:8080"), "host");
    // Since 80a is not a number it is not taken for a port, and the text stays whole.
    EXPECT_EQ(normalize_host("host:80a"), "host:80a");
    EXPECT_EQ(normalize_host("[::1]:443"), "::1");
    // Without brackets, several colons mean a bare IPv6 address, so the last group must not be cut
    // off as a port.
    EXPECT_EQ(normalize_host("fe80::1"), "fe80::1");
    EXPECT_EQ(url_host("https://Example.COM:8443/x"), "example.com");
    EXPECT_EQ(url_host("example.com"), "example.com");
    // Input without a "//" part comes back as the host itself, here with its colons.
    EXPECT_EQ(url_host("urn:isbn:123"), "urn:isbn:123");
}

TEST(PageHelpers, TextsAndExceptions) {
    EXPECT_EQ(json_str_field(Json{{"a", "x"}, {"b", 1}}, "a"), "x");
    // A value that is not a string reads as empty, just like a field looked up in something that
    // is not an object.
    EXPECT_EQ(json_str_field(Json{{"b", 1}}, "b"), "");
    EXPECT_EQ(json_str_field(Json::array(), "a"), "");
    EXPECT_EQ(collapse_whitespace("  a \t b\u00a0\u2003c\n"), "a b c");
    EXPECT_EQ(collapse_whitespace(" \n "), "");
    // The exception's description wins over text and is cut at the first line break, with the \r
    // removed too.
    EXPECT_EQ(page_script_error(Json{{"exception", {{"description", "Error: boom\r\n    at x"}}}, {"text", "t"}}),
              "Error: boom");
    EXPECT_EQ(page_script_error(Json{{"text", "Uncaught"}}), "Uncaught");
    EXPECT_EQ(page_script_error(Json::object()), "exception");
    EXPECT_EQ(format_seconds(5, 0), "5.0s");
    EXPECT_EQ(format_seconds(0, 260000000), "0.3s");
    // The second argument is nanoseconds, rounded to tenths: 0.04 s vanishes, 0.26 s gives 0.3,
    // and 4.96 s carries over to 5.0.
    EXPECT_EQ(format_seconds(12, 40000000), "12.0s");
    EXPECT_EQ(format_seconds(4, 960000000), "5.0s");
}

TEST(PageHelpers, GoneErrorsStayRetryableOnlyForFrameCalls) {
    auto gone = CdpError::protocol("Runtime.callFunctionOn", "Could not find node with given id");
    // The message decides the kind: the same method with the text "weird" becomes Other below.
    EXPECT_EQ(map_cdp_error(gone).kind, FrameError::Kind::Cdp);
    auto other = map_cdp_error(CdpError::protocol("Runtime.callFunctionOn", "weird"));
    ASSERT_EQ(other.kind, FrameError::Kind::Other);
    EXPECT_EQ(other.step.message, "browser: Runtime.callFunctionOn: weird");
    EXPECT_EQ(map_cdp_error(CdpError::closed()).kind, FrameError::Kind::Other);
    // The kind Cdp still carries its method and message, which end up in the step error; a plain
    // gone error has neither and gets a fixed text.
    EXPECT_EQ(frame_went_away_error(map_cdp_error(gone)),
              StepError::error("browser: Runtime.callFunctionOn: Could not find node with given id"));
    EXPECT_EQ(frame_went_away_error(FrameError::gone()), StepError::error("browser: the frame went away"));
}

}  // namespace
}  // namespace mendrel::runner
