#pragma once
// The upstream proxy settings of the browser's allowed traffic, taken from
// the configuration (`proxy`, `no_proxy`) or from the environment
// (platform/proxy_env.hpp). Only plain http:// proxies are supported; TLS
// traffic reaches them through CONNECT.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web_url.hpp"

namespace mendrel {

struct ProxyEndpoint {
    std::string host;  // lower-cased, ASCII form; an IPv6 address without brackets
    uint16_t port = 80;
    // The whole Proxy-Authorization value ("Basic ..."), when the URL names a user.
    std::optional<std::string> authorization;

    bool operator==(const ProxyEndpoint&) const = default;
};

struct ProxySettings {
    // Always ends with "localhost", "127.0.0.0/8" and "::1".
    std::vector<std::string> bypass;
    std::optional<ProxyEndpoint> https;  // for tunnelled (CONNECT) traffic
    std::optional<ProxyEndpoint> http;   // for plain http:// requests

    // The endpoint for `host`, or none when it goes direct.
    const ProxyEndpoint* proxy_for(std::string_view host, bool tunnel) const;

    ProxySettings clone() const { return *this; }
    // No upstream; the bypass list holds the three loopback entries only.
    static ProxySettings direct();

    bool operator==(const ProxySettings&) const = default;
};

// The proxy URL as "http://host:port"; failures read "proxy <text>: <why>",
// where the text shows any password as "***".
struct ProxyResult {
    std::optional<ProxyEndpoint> endpoint;
    std::string error;
};
ProxyResult parse_proxy_url(std::string_view text);

// A proxy address safe for messages and logs: the password of any user
// information replaced by "***".
std::string mask_proxy_password(std::string_view text);

// One URL component decoded as the value of an
// application/x-www-form-urlencoded field: "+" is a space, percent escapes
// are decoded (bytes that are no UTF-8 become U+FFFD), and the value ends
// before the first "&".
std::string decode_form_value(std::string_view text);
// The Proxy-Authorization value of a proxy URL that names a user: "Basic "
// and the Base64 of "user:password", both decoded first (no password: an
// empty one).
std::string proxy_basic_credentials(const url::WebUrl& proxy_url);

}  // namespace mendrel
