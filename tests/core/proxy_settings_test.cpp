#include "core/proxy_settings.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/error.hpp"

using namespace mendrel;

namespace {

// "Basic " and the Base64 of the decoded "user:password".
std::string auth(std::string_view user_pass) { return "Basic " + encode_base64(user_pass); }

}  // namespace

TEST(ProxyUrl, Endpoints) {
    struct Case {
        std::string text;
        std::string host;
        uint16_t port;
        std::optional<std::string> authorization;
    };
    const std::vector<Case> cases = {
        {"http://proxy", "proxy", 80, std::nullopt},
        {"  http://Proxy.Example:3128/  ", "proxy.example", 3128, std::nullopt},
        {"HTTP://p:80", "p", 80, std::nullopt},
        {"http://user@p:1", "p", 1, auth("user:")},
        {"http://us%40er:p%3Ass+x@p:1", "p", 1, auth("us@er:p:ss x")},
        {"http://a:b&c@p", "p", 80, auth("a:b")},
        {"http://[::1]:8080", "::1", 8080, std::nullopt},
        {"http://10.0.0.1:8080", "10.0.0.1", 8080, std::nullopt},
        {"http://bücher.example:1", "xn--bcher-kva.example", 1, std::nullopt},
        // Hosts as browsers read them: IPv4 in its short, whole-number and
        // hexadecimal forms, IPv6 in its normal form.
        {"http://127.1:3128", "127.0.0.1", 3128, std::nullopt},
        {"http://2130706433:3128", "127.0.0.1", 3128, std::nullopt},
        {"http://0x7f.0.0.1:3128", "127.0.0.1", 3128, std::nullopt},
        {"http://[::ffff:1.2.3.4]:3128", "::ffff:102:304", 3128, std::nullopt},
        {"http://[0:0::1]", "::1", 80, std::nullopt},
        {"http://p:1#frag", "p", 1, std::nullopt},
        {"http://a:b:c@d@p", "p", 80, auth("a:b:c@d")},
    };
    for (const auto& c : cases) {
        auto r = parse_proxy_url(c.text);
        ASSERT_TRUE(r.endpoint) << c.text << ": " << r.error;
        EXPECT_EQ(r.endpoint->host, c.host) << c.text;
        EXPECT_EQ(r.endpoint->port, c.port) << c.text;
        EXPECT_EQ(r.endpoint->authorization, c.authorization) << c.text;
    }
}

TEST(ProxyUrl, RefusalsMaskThePassword) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"https://u:secret@p:1", "proxy https://u:***@p:1: only http:// proxies are supported"},
        {"socks5://p:1", "proxy socks5://p:1: only http:// proxies are supported"},
        {"http://u:secret@p:1/proxy.pac",
         "proxy http://u:***@p:1/proxy.pac: give http://[user:password@]host:port, without a path (PAC files are not "
         "supported)"},
        {"http://p:1/?x", "proxy http://p:1/?x: give http://[user:password@]host:port, without a path (PAC files are "
                          "not supported)"},
        {"p:1", "proxy p:1: only http:// proxies are supported"},
        {"u:secret@p:1", "proxy u:***@p:1: "},
        {"not a url", "proxy not a url: relative URL without a base"},
        {"http://:secret@p:99999", "proxy http://:***@p:99999: invalid port number"},
        {"http://", "proxy http://: empty host"},
        {"http://u:secret@256.1.1.1:1", "proxy http://u:***@256.1.1.1:1: invalid IPv4 address"},
        {"http://1.2.3.4.5", "proxy http://1.2.3.4.5: invalid IPv4 address"},
        {"http://[::1:3128", "proxy http://[::1:3128: invalid IPv6 address"},
        {"http://[1.2.3.4]", "proxy http://[1.2.3.4]: invalid IPv6 address"},
        {"http://p q:1", "proxy http://p q:1: invalid domain character"},
        {"http://p:1//", "proxy http://p:1//: give http://[user:password@]host:port"},
    };
    for (const auto& c : cases) {
        auto r = parse_proxy_url(c.text);
        EXPECT_FALSE(r.endpoint) << c.text;
        EXPECT_TRUE(r.error.starts_with(c.error)) << c.text << "\nwant: " << c.error << "\ngot:  " << r.error;
        EXPECT_EQ(r.error.find("secret"), std::string::npos) << r.error;
    }
    EXPECT_EQ(mask_proxy_password("http://user:pw@host:1/x@y"), "http://user:***@host:1/x@y");
    EXPECT_EQ(mask_proxy_password("http://user@host"), "http://user@host");
    EXPECT_EQ(mask_proxy_password("http://host:1"), "http://host:1");
}

TEST(ProxySettings, Bypass) {
    ProxySettings s;
    s.https = ProxyEndpoint{"up", 1, std::nullopt};
    s.bypass = {"10.0.0.0/8", "*.corp.example", "[::1]", ".dot.example", "bad/99", "fd00::/8"};
    struct Case {
        const char* host;
        bool direct;
    };
    const std::vector<Case> cases = {
        {"10.1.2.3", true},        {"11.0.0.1", false},           {"corp.example", true},
        {"a.corp.example", true},  {"A.CORP.EXAMPLE.", true},     {"xcorp.example", false},
        {"::1", true},             {"[::1]", true},               {"dot.example", true},
        {"x.dot.example", true},   {"example", false},            {"fd12::1", true},
        {"10.example", false},
    };
    for (const auto& c : cases) EXPECT_EQ(s.proxy_for(c.host, true) == nullptr, c.direct) << c.host;
    EXPECT_FALSE(s.proxy_for("elsewhere", false));  // no plain-HTTP endpoint
    ASSERT_NE(s.proxy_for("elsewhere", true), nullptr);
    EXPECT_EQ(s.proxy_for("elsewhere", true)->host, "up");
    s.bypass = {"*"};
    EXPECT_FALSE(s.proxy_for("elsewhere", true));
    auto d = ProxySettings::direct();
    EXPECT_EQ(d.bypass, (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1"}));
    EXPECT_FALSE(d.proxy_for("x", true));
}

TEST(ProxySettings, DecodeFormValue) {
    EXPECT_EQ(decode_form_value("a+b%20c"), "a b c");
    EXPECT_EQ(decode_form_value("x&y"), "x");
    EXPECT_EQ(decode_form_value("%ff"), "\xef\xbf\xbd");
    // One replacement for each maximal invalid sequence, as browsers decode.
    EXPECT_EQ(decode_form_value("%E2%82x"), "\xef\xbf\xbdx");
    EXPECT_EQ(decode_form_value("%zz"), "%zz");
    EXPECT_EQ(decode_form_value("a%2Fb"), "a/b");
    EXPECT_EQ(decode_form_value("a%2Bb"), "a+b");
    EXPECT_EQ(decode_form_value(""), "");
    // A user without a password: the user and a lone ":".
    auto u = std::get<url::WebUrl>(url::parse_web_url("http://ada@proxy:3128"));
    EXPECT_EQ(proxy_basic_credentials(u), "Basic YWRhOg==");
}
