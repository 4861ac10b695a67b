#pragma once
// The upstream proxy settings of the agent: which upstream proxy (if any)
// carries tunnelled and plain traffic, and which hosts go around it.
// Built from the configuration; read by every run's guard proxy.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::runner {

// One upstream proxy, always reached over plain TCP.
struct ProxyEndpoint {
    std::string host;
    uint16_t port = 0;
    // The ready value of a Proxy-Authorization header ("Basic ...").
    std::optional<std::string> authorization;
};

struct ProxySettings {
    // Bypass entries in order; ends with "localhost", "127.0.0.0/8", "::1".
    std::vector<std::string> bypass;
    std::optional<ProxyEndpoint> https;  // tunnelled (CONNECT) traffic
    std::optional<ProxyEndpoint> http;   // plain http:// requests

    // The upstream for a host, or none to go directly.
    const ProxyEndpoint* proxy_for(std::string_view host, bool tunnel) const;

    ProxySettings clone() const { return *this; }

    // Settings without any upstream (the bypass list holds the three
    // loopback entries only).
    static ProxySettings direct();
};

}  // namespace mendrel::runner
