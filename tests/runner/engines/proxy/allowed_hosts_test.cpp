// Allowed-host matching and the classification of DevTools failures.

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "runner/engines/proxy/allowed_hosts.hpp"
#include "runner/vocabulary/control/step_error.hpp"

namespace mendrel::runner {
namespace {

// The list holds two odd entries, a wildcard with no domain behind it and an empty string. The
// table shows that neither admits a thing: the empty host equals the empty entry letter for letter
// and is still refused.
TEST(HostAllowed, WholeNamesAndWildcards) {
    const std::vector<std::string> list = {"example.com", "*.example.org", "*.", ""};
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"example.com", true},
        {"EXAMPLE.COM.", true},        // capitals and a trailing dot
        {"  example.com \t", true},   // white space at both ends
        {"a.example.org", true},
        {"b.a.example.org", true},
        {"example.org", false},        // a wildcard never admits its bare domain
        {"badexample.org", false},     // no dot before the domain
        {"www.example.com", false},
        {"", false},                   // empty, even with an empty entry on the list
        {" . .", false},
        {"...", false},
        {"org", false},
    };
    // The quotes around the host keep empty and blank cases readable in a failure message.
    for (const auto& c : cases) EXPECT_EQ(host_allowed(list, c.host), c.allowed) << '"' << c.host << '"';
    // An empty list means that nothing is admitted, not that there is no restriction.
    EXPECT_FALSE(host_allowed({}, "example.com"));
    EXPECT_FALSE(host_allowed({"*."}, "a.b"));
    // Admitting a domain together with its subdomains takes two entries, because the wildcard
    // leaves the bare domain out.
    EXPECT_TRUE(host_allowed({"example.org", "*.example.org"}, "example.org"));
    // Entries are used as given: they must already be normalized.
    EXPECT_FALSE(host_allowed({"Example.com"}, "example.com"));
}

// The verdict hangs on the message, not on the method: DOM.getFrameOwner appears twice with
// different outcomes. Near misses matter too: "No node with given id found" is stale, while the
// same sentence about a target is not.
TEST(StaleErrors, FragmentsOfTheMessageOnly) {
    struct Case {
        const char* method;
        const char* message;
        bool stale;
    } cases[] = {
        {"Runtime.evaluate", "Cannot find context with specified id", true},
        {"DOM.resolveNode", "Invalid parameters: executionContextId: context not found", true},
        {"Page.getFrameTree", "No frame for given id found", true},
        {"Page.createIsolatedWorld", "Frame with the given id was not found.", true},
        {"Runtime.evaluate", "Session with given id not found.", true},
        {"DOM.resolveNode", "Could not find node with given id", true},
        {"DOM.describeNode", "No node with given id found", true},
        {"DOM.getBoxModel", "Node does not belong to the document", true},
        {"Runtime.callFunctionOn", "Cannot find object with given id", true},
        {"Runtime.callFunctionOn", "Inspected target navigated or closed", true},
        {"Target.sendMessageToTarget", "Target closed", true},
        {"DOM.getFrameOwner", "Frame not found", true},
        {"DOM.getFrameOwner", "frame not found", false},  // case-sensitive
        {"Target.closeTarget", "No target with given id found", false},
        {"Runtime.evaluate", "Context", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_stale_error(CdpError::protocol(c.method, c.message)), c.stale) << c.message;
    // A lost browser connection is not a stale frame, although the protocol message "Target
    // closed" counts as one.
    EXPECT_FALSE(is_stale_error(CdpError::closed()));
}

// A stale error keeps its kind, method and message, so that frame_went_away_error can word it
// later. Other failures are turned into a finished step error at once.
TEST(StaleErrors, MappingAndConversionToStepErrors) {
    auto closed = map_cdp_error(CdpError::closed());
    // The kind is asserted first because it tells which member of the result is meaningful.
    ASSERT_EQ(closed.kind, FrameError::Kind::Other);
    EXPECT_EQ(closed.step, StepError::error("browser: browser connection closed"));

    auto lower = map_cdp_error(CdpError::protocol("DOM.getFrameOwner", "frame not found"));
    ASSERT_EQ(lower.kind, FrameError::Kind::Other);
    EXPECT_EQ(lower.step, StepError::error("browser: DOM.getFrameOwner: frame not found"));

    auto stale = map_cdp_error(CdpError::protocol("Runtime.evaluate", "Cannot find context with specified id"));
    ASSERT_EQ(stale.kind, FrameError::Kind::Cdp);
    EXPECT_EQ(stale.cdp.method, "Runtime.evaluate");
    EXPECT_EQ(stale.cdp.message, "Cannot find context with specified id");
    // Wording the error late gives the same "browser: method: message" form as the direct mapping
    // above.
    EXPECT_EQ(frame_went_away_error(stale),
              StepError::error("browser: Runtime.evaluate: Cannot find context with specified id"));
    EXPECT_EQ(frame_went_away_error(FrameError::gone()), StepError::error("browser: the frame went away"));
    // A step that is already finished passes through unchanged, so a failure stays a failure and
    // gains no "browser:" prefix.
    EXPECT_EQ(frame_went_away_error(FrameError::other(StepError::fail("no element"))), StepError::fail("no element"));
}



using json::Json;

// Two rules are checked: some schemes pass whatever the list says, even with an empty one, and
// other URLs need both an accepted scheme and a listed host.
TEST(PageHelpers, NavigationUrlsAreAdmittedByScheme) {
    std::vector<std::string> none;
    // The blob URL names a host that is on no list and is still admitted; its scheme decides.
    for (const char* url : {"about:blank", "data:text/html,hi", "blob:http://x/1", "javascript:void 0",
                            "chrome-error://chromewebdata/"})
        EXPECT_TRUE(check_navigation_url(none, url)) << url;
    // The IPv6 entry is written without brackets, the form that the bracketed URL host below is
    // reduced to.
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
    // The ftp row fails by its scheme alone, as its host is on the list.
    for (const auto& c : cases) EXPECT_EQ(check_navigation_url(allow, c.url), c.admitted) << c.url;
    // A page's international URL meets the entry in Chromium's form.
    EXPECT_TRUE(check_navigation_url({"xn--zca.com"}, "https://\xE1\xBA\x9E.com/"));
    // The capital sharp s must not be folded to "ss", or an entry for a different domain would
    // admit this page.
    EXPECT_FALSE(check_navigation_url({"ss.com"}, "https://\xE1\xBA\x9E.com/"));
    EXPECT_EQ(url_host("https://\xE1\xBA\x9E.com/"), "xn--zca.com");
}

// A port is cut off only when it is numeric: "host:8080" loses it, "host:80a" stays whole. An IPv6
// address without brackets is left alone, although the end of "fe80::1" looks like a port.
TEST(PageHelpers, HostsAreNormalised) {
    EXPECT_EQ(normalize_host("  Example.COM.. "), "example.com");
    EXPECT_EQ(normalize_host("host:8080"), "host");
    EXPECT_EQ(normalize_host("host:80a"), "host:80a");
    EXPECT_EQ(normalize_host("[::1]:443"), "::1");
    EXPECT_EQ(normalize_host("fe80::1"), "fe80::1");
    EXPECT_EQ(url_host("https://Example.COM:8443/x"), "example.com");
    // Text without a URL host comes back as normalised text instead of an empty string.
    EXPECT_EQ(url_host("example.com"), "example.com");
    EXPECT_EQ(url_host("urn:isbn:123"), "urn:isbn:123");
}

using Hosts = std::vector<std::string>;

// Duplicates are found after normalising, so " A.B. " and "a.b:443" leave a single "a.b". The
// order is by character code: "*.a.b" comes before "::1", which comes before the letters.
TEST(HostList, NormalizedSortedWithStartHost) {
    struct Case {
        // Start URLs without a host, such as about:blank or text that is no URL, add nothing to
        // the list.
        const char* start;
        Hosts hosts;
        Hosts out;
    };
    const Case cases[] = {
        {"", {" A.B. "}, {"a.b"}},
        {"", {"a.b:443"}, {"a.b"}},
        {"", {"[::1]:8080"}, {"::1"}},
        {"", {"*.A.b"}, {"*.a.b"}},
        {"", {""}, {}},
        {"", {"fe80::1", "::1"}, {"::1", "fe80::1"}},
        {"", {"localhost:8080"}, {"localhost"}},
        {"", {"a:bc"}, {"a:bc"}},
        {"https://c.a.b/x", {" A.B. ", "a.b:443", "[::1]:8080", "", "*.A.b"}, {"*.a.b", "::1", "a.b", "c.a.b"}},
        {"https://a.b/", {}, {"a.b"}},
        {"about:blank", {}, {}},
        {"not a url", {"x"}, {"x"}},
        // An international start host in the form Chromium asks the guard
        // for: the sharp s kept, the capital one mapped to it.
        {"https://\xE1\xBA\x9E.com/", {}, {"xn--zca.com"}},
        {"https://fa\xC3\x9F.de/", {}, {"xn--fa-hia.de"}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_host_list(c.start, c.hosts), c.out) << c.start;
}

}  // namespace
}  // namespace mendrel::runner
