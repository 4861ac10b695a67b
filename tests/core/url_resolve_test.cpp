// URLs parsed alone and against a base, serialised as browsers do.

#include <gtest/gtest.h>

#include "core/url_resolve.hpp"

namespace mendrel::url {
namespace {

std::string parsed(std::string_view text, std::string_view base = {}) {
    UrlResult b;
    if (!base.empty()) b = parse_url(base);
    auto r = parse_url(text, b.url ? &*b.url : nullptr);
    return r.url ? r.url->href : "error: " + r.error;
}

TEST(UrlResolve, Absolute) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"HTTP://Example.COM", "http://example.com/"},
        {"  https://a.test:443/x y?q=a b#f g ", "https://a.test/x%20y?q=a%20b#f%20g"},
        {"http://a.test:8080/./b/../c/", "http://a.test:8080/c/"},
        {"http:\\\\a.test\\b\\c", "http://a.test/b/c"},
        {"http://user:pa ss@a.test/", "http://user:pa%20ss@a.test/"},
        {"http://[::1]:80/", "http://[::1]/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://b\xC3\xBC" "cher.test/", "http://xn--bcher-kva.test/"},
        {"http://a.test/%2e%2E/x", "http://a.test/x"},
        {"http://a.test/p?it's", "http://a.test/p?it%27s"},
        {"data:text/plain,hi there", "data:text/plain,hi there"},
        {"mailto:x@y", "mailto:x@y"},
        {"http://a.test:65536/", "error: invalid port number"},
        {"http://a.test:8a/", "error: invalid port number"},
        {"http:///", "error: empty host"},
        {"http://[1::2::3]/", "error: invalid IPv6 address"},
        {"http://a b/", "error: invalid domain character"},
        {"http://1.2.3.999/", "error: invalid IPv4 address"},
        {"/relative", "error: relative URL without a base"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.in), c.want) << c.in;
    auto u = parse_url("https://A.test:8443/p?q#f").url;
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, "a.test");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(effective_port(*u), 8443);
    EXPECT_EQ(effective_port(*parse_url("http://a.test/").url), 80);
}

TEST(UrlResolve, Relative) {
    const char* base = "http://h.test/a/b/c?q#f";
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"d", "http://h.test/a/b/d"},
        {"./d/", "http://h.test/a/b/d/"},
        {"..", "http://h.test/a/"},
        {"../../../../d", "http://h.test/d"},
        {"/d", "http://h.test/d"},
        {"//o.test/d", "http://o.test/d"},
        {"?z", "http://h.test/a/b/c?z"},
        {"#z", "http://h.test/a/b/c?q#z"},
        {"", "http://h.test/a/b/c?q"},
        {"https://x.test", "https://x.test/"},
        {"http:d", "http://h.test/a/b/d"},
        {"\\d", "http://h.test/d"},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.in, base), c.want) << c.in;
    EXPECT_EQ(parsed("x", "about:blank"), "error: relative URL with a cannot-be-a-base base");
}

}  // namespace
}  // namespace mendrel::url
