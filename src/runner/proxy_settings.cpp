/*
 * Decides whether a request to a host goes through an upstream proxy or directly. The endpoint is
 * picked by the kind of traffic, then the host is held against the bypass entries, where the first
 * match means a direct connection. Entries can be "*", an address range, a single address or a
 * domain, and both sides are normalised before they are compared.
 */
#include "runner/proxy_settings.hpp"

#include <boost/asio/ip/address.hpp>

#include <charconv>

namespace mendrel::runner {

namespace {

using boost::asio::ip::address;

// Lowercases ASCII letters only and drops trailing dots, so "Example.COM." becomes "example.com".
// Blanks go first, since they would hide a trailing dot.
std::string normalize(std::string_view text, bool trim) {
    if (trim) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                                 text.front() == '\r' || text.front() == '\f' || text.front() == '\v'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                                 text.back() == '\r' || text.back() == '\f' || text.back() == '\v'))
            text.remove_suffix(1);
    }
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<address> parse_ip(std::string_view text) {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    // Scoped IPv6 texts are not plain addresses.
    if (a.is_v6() && a.to_v6().scope_id() != 0) return std::nullopt;
    return a;
}

// The entry must contain a "/". Malformed entries, other address families and lengths beyond the
// address simply do not match.
bool cidr_match(std::string_view entry, const address& host) {
    auto slash = entry.find('/');
    auto net = parse_ip(entry.substr(0, slash));
    auto len_text = entry.substr(slash + 1);
    // std::from_chars takes no leading plus sign, so one is removed here.
    if (!len_text.empty() && len_text.front() == '+') len_text.remove_prefix(1);
    unsigned len = 0;
    auto [p, ec] = std::from_chars(len_text.data(), len_text.data() + len_text.size(), len);
    if (!net || len_text.empty() || ec != std::errc() || p != len_text.data() + len_text.size()) return false;
    if (net->is_v4() != host.is_v4()) return false;
    auto bits_equal = [&](const auto& a, const auto& b, unsigned max) {
        if (len > max) return false;
        for (unsigned i = 0; i < len; ++i) {
            unsigned byte = i / 8, bit = 7 - i % 8;
            if (((a[byte] >> bit) & 1) != ((b[byte] >> bit) & 1)) return false;
        }
        return true;
    };
    if (host.is_v4()) return bits_equal(net->to_v4().to_bytes(), host.to_v4().to_bytes(), 32);
    return bits_equal(net->to_v6().to_bytes(), host.to_v6().to_bytes(), 128);
}

}  // namespace

ProxySettings ProxySettings::direct() {
    ProxySettings s;
    s.bypass = {"localhost", "127.0.0.0/8", "::1"};
    return s;
}

// The result points into these settings and must not outlive them. An IPv6 host is recognised only
// without brackets.
const ProxyEndpoint* ProxySettings::proxy_for(std::string_view host_text, bool tunnel) const {
    const auto& chosen = tunnel ? https : http;
    if (!chosen) return nullptr;
    std::string host = normalize(host_text, false);
    auto host_ip = parse_ip(host);
    for (const auto& raw : bypass) {
        std::string entry = normalize(raw, true);
        if (entry == "*") return nullptr;
        if (host_ip && entry.find('/') != std::string::npos) {
            if (cidr_match(entry, *host_ip)) return nullptr;
            continue;
        }
        std::string_view bare = entry;
        while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
        while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
        auto entry_ip = parse_ip(bare);
        // Addresses compare by value, so "[0:0:0:0:0:0:0:1]" matches the host "::1".
        if (host_ip && entry_ip) {
            if (*host_ip == *entry_ip) return nullptr;
            continue;
        }
        std::string_view domain = entry;
        while (domain.substr(0, 2) == "*.") domain.remove_prefix(2);
        while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
        if (host == domain) return nullptr;
        // The character before the suffix must be a dot: "example.com" covers "api.example.com"
        // but not "badexample.com".
        if (host.size() > domain.size() && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
            host[host.size() - domain.size() - 1] == '.')
            return nullptr;
    }
    return &*chosen;
}

}  // namespace mendrel::runner
