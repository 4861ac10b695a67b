// Whole-URL parsing with bases, as browsers resolve and serialise URLs.

#include <gtest/gtest.h>

#include "core/web_url.hpp"

namespace mendrel::url {
namespace {

std::string parsed(std::string_view input, std::optional<std::string_view> base_text = std::nullopt) {
    WebUrl base;
    if (base_text) {
        auto b = parse_web_url(*base_text);
        if (!std::holds_alternative<WebUrl>(b)) return "bad base: " + std::get<std::string>(b);
        base = std::get<WebUrl>(b);
    }
    auto r = parse_web_url(input, base_text ? &base : nullptr);
    if (auto* u = std::get_if<WebUrl>(&r)) return u->href();
    return "error: " + std::get<std::string>(r);
}

TEST(WebUrl, AbsoluteUrlsAreNormalised) {
    struct Case {
        const char* input;
        const char* want;
    } cases[] = {
        {"http://example.com", "http://example.com/"},
        {"HTTPS://Example.COM:443/a/../b/./c?x=1#f", "https://example.com/b/c?x=1#f"},
        {"  http://a.test:8080/p q\t\n ", "http://a.test:8080/p%20q"},
        {"http://a.test:80/", "http://a.test/"},
        {"http:\\\\a.test\\x\\y", "http://a.test/x/y"},
        {"http:a.test/p", "http://a.test/p"},
        {"http://user:pa ss@a.test/", "http://user:pa%20ss@a.test/"},
        {"http://a@b@c.test/", "http://a%40b@c.test/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://[::FFFF:1.2.3.4]:81/", "http://[::ffff:102:304]:81/"},
        {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        {"http://bücher.de/ä?ä#ä", "http://xn--bcher-kva.de/%C3%A4?%C3%A4#%C3%A4"},
        {"http://a.test/%2e%2E/x/.%2e/y", "http://a.test/y"},
        {"http://a.test/?q='\"", "http://a.test/?q=%27%22"},
        {"about:blank", "about:blank"},
        {"data:text/html,<b>hi</b>", "data:text/html,<b>hi</b>"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"urn:isbn:123", "urn:isbn:123"},
        {"foo://Host/a?b'", "foo://Host/a?b'"},
        {"file:///C|/dir/../x", "file:///C:/x"},
        {"file://localhost/etc", "file:///etc"},
        {"blob:http://a.test/uuid", "blob:http://a.test/uuid"},
        // International hosts by UTS #46 as browsers map them, symbols and
        // percent-encoded forms included.
        {"https://%e2%98%83", "https://xn--n3h/"},
        {"http://\xE2\x98\x83.net/", "http://xn--n3h.net/"},
        {"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},
        // The sharp s is kept, never "ss", as Chromium keeps it; the capital
        // one maps to it, written or percent-encoded.
        {"http://\xC3\x9F", "http://xn--zca/"},
        {"http://\xE1\xBA\x9E.com/", "http://xn--zca.com/"},
        {"http://FA\xE1\xBA\x9E.DE/", "http://xn--fa-hia.de/"},
        {"https://%E1%BA%9E%E1%BA%9E.com", "https://xn--zcaa.com/"},
        {"http://EXAMPLE\xEF\xBC\x8E" "COM/", "http://example.com/"},
        // A space ending an opaque path before a query or fragment is kept
        // by encoding it; the others stay.
        {"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
        {"non-special:opaque  #hi", "non-special:opaque %20#hi"},
        {"non-special:a b", "non-special:a b"},
        {"foo://host/^", "foo://host/%5E"},
        {"http://a.test/a^b?c^#d^", "http://a.test/a%5Eb?c^#d^"},
    };
    for (auto& c : cases) EXPECT_EQ(parsed(c.input), c.want) << c.input;
}

TEST(WebUrl, RelativeReferencesResolveAgainstTheBase) {
    struct Case {
        const char* input;
        const char* base;
        const char* want;
    } cases[] = {
        {"/next", "http://a.test/start/page", "http://a.test/next"},
        {"next", "http://a.test/start/page", "http://a.test/start/next"},
        {"../up", "http://a.test/start/page", "http://a.test/up"},
        {"?q=2", "http://a.test/start/page?q=1#f", "http://a.test/start/page?q=2"},
        {"#frag", "http://a.test/start/page?q=1", "http://a.test/start/page?q=1#frag"},
        {"", "http://a.test/p?q#f", "http://a.test/p?q"},
        {"//b.test/x", "https://a.test/p", "https://b.test/x"},
        {"http:next", "http://a.test/start/page", "http://a.test/start/next"},
        {"https://b.test", "http://a.test/p", "https://b.test/"},
        {"#x", "about:blank", "about:blank#x"},
        {"next", "about:blank", "error: relative URL with a cannot-be-a-base base"},
    };
    for (auto& c : cases) EXPECT_EQ(parsed(c.input, c.base), c.want) << c.input << " on " << c.base;
}

TEST(WebUrl, ErrorsNameWhatIsWrong) {
    struct Case {
        const char* input;
        const char* want;
    } cases[] = {
        {"next", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"http://", "empty host"},
        {"http://user@/", "empty host"},
        {"http://:80/", "empty host"},
        {"http://a.test:99999/", "invalid port number"},
        {"http://a.test:8o/", "invalid port number"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"http://a<b.test/", "invalid domain character"},
        {"http://a%25b.test/", "invalid domain character"},
        {"foo://a b/", "invalid domain character"},
        {"http://\xEF\xBF\xBD.test/", "invalid international domain name"},
        {"https://%e2%98%83%ef%bf%bd", "invalid international domain name"},
        {"http://a\xEF\xBC\x8F" "b.test/", "invalid domain character"},
    };
    for (auto& c : cases) EXPECT_EQ(parsed(c.input), std::string("error: ") + c.want) << c.input;
}

}  // namespace
}  // namespace mendrel::url
