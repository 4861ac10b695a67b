/*
 * Turns proxy URLs into endpoints and decides, for each host, whether a request goes through one
 * or direct. Parsing takes a URL to an endpoint with a ready-made authorization value, and reports
 * a refusal as text beside an empty endpoint instead of throwing. The choice normalizes the host
 * once, tries it as an IP address, and tests both forms against the bypass entries until one
 * matches.
 */
#include "core/text.hpp"
#include "core/proxy_settings.hpp"

#include <array>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/utf8.hpp"
#include "core/utf8_lossy.hpp"
#include "core/web_url.hpp"

namespace mendrel {

namespace {

// An IPv4 address fills the first four bytes and the rest stay zero, so two addresses of one
// family can be compared as whole arrays.
struct Ip {
    int family = 0;  // AF_INET or AF_INET6, 0 for none
    std::array<unsigned char, 16> bytes{};
};

// Accepts an address with or without square brackets; any other text, such as a host name, gives
// family 0.
Ip parse_ip(std::string_view text) {
    Ip ip;
    std::string s(text);
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) ip.family = AF_INET;
    else if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) ip.family = AF_INET6;
    return ip;
}

// Trailing dots removed, ASCII letters lower-cased.
std::string normalize_host(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    return ascii_lower(host);
}

// Expects `host` already normalized and `host_ip` parsed from it. An entry is tried as "*", then
// as an address block, then as a single address, and last as a domain name.
bool bypass_matches(std::string_view raw_entry, const std::string& host, const Ip& host_ip) {
    std::string entry = normalize_host(trim_ascii_space(raw_entry));
    if (entry == "*") return true;
    if (auto slash = entry.find('/'); slash != std::string::npos) {
        Ip block = parse_ip(std::string_view(entry).substr(0, slash));
        std::string_view len_text = std::string_view(entry).substr(slash + 1);
        // A host name has family 0, so it never falls in a block.
        if (block.family == 0 || len_text.empty() || host_ip.family != block.family) return false;
        int len = 0;
        for (char c : len_text) {
            // The bound stops a long run of digits before `len` can overflow: it never passes
            // 10009.
            if (c < '0' || c > '9' || len > 1000) return false;
            len = len * 10 + (c - '0');
        }
        int max = block.family == AF_INET ? 32 : 128;
        if (len > max) return false;
        for (int bit = 0; bit < len; ++bit) {
            int byte = bit / 8, mask = 0x80 >> (bit % 8);
            if ((block.bytes[byte] & mask) != (host_ip.bytes[byte] & mask)) return false;
        }
        return true;
    }
    std::string_view e = entry;
    while (e.starts_with('[')) e.remove_prefix(1);
    while (e.ends_with(']')) e.remove_suffix(1);
    Ip entry_ip = parse_ip(e);
    // Comparing bytes lets different spellings of one IPv6 address match, as "::1" and
    // "0:0:0:0:0:0:0:1" do.
    if (entry_ip.family != 0 && host_ip.family != 0)
        return entry_ip.family == host_ip.family && entry_ip.bytes == host_ip.bytes;
    while (e.starts_with("*.")) e.remove_prefix(2);
    while (e.starts_with('.')) e.remove_prefix(1);
    std::string_view h = host;
    if (h == e) return true;
    // The dot keeps the match on a label boundary: "example.com" covers "a.example.com" but not
    // "badexample.com".
    return h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.';
}

}  // namespace

std::string decode_form_value(std::string_view text) {
    // The cut comes before decoding, so an escaped ampersand survives: "a%26b&c" gives "a&b".
    return utf8::lossy(percent_decode(text.substr(0, text.find('&')), true));
}

std::string proxy_basic_credentials(const url::WebUrl& proxy_url) {
    return "Basic " + encode_base64(fmt::format("{}:{}", decode_form_value(proxy_url.username),
                                                decode_form_value(proxy_url.password)));
}

std::string mask_proxy_password(std::string_view text) {
    size_t start = 0;
    if (auto sep = text.find("://"); sep != std::string_view::npos) start = sep + 3;
    size_t end = text.find_first_of("/?#", start);
    std::string_view authority = text.substr(start, end == std::string_view::npos ? end : end - start);
    // The last "@" ends the user information, so in "u:p@q@h" the whole "p@q" is replaced.
    auto at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    auto colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, start + colon + 1));
    out += "***";
    out += text.substr(start + at);
    return out;
}

ProxyResult parse_proxy_url(std::string_view text) {
    const std::string shown = mask_proxy_password(text);
    auto fail = [&](std::string_view why) { return ProxyResult{std::nullopt, fmt::format("proxy {}: {}", shown, why)}; };
    auto parsed = url::parse_web_url(trim_ascii_space(text));
    if (const auto* error = std::get_if<std::string>(&parsed)) return fail(*error);
    const url::WebUrl& u = std::get<url::WebUrl>(parsed);
    if (u.scheme != "http") return fail("only http:// proxies are supported");
    if (u.path != std::vector<std::string>{""} || u.query)
        return fail("give http://[user:password@]host:port, without a path (PAC files are not supported)");
    if (!u.host || u.host->empty()) return fail("no host");
    std::string_view host = *u.host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    ProxyEndpoint ep;
    ep.host = std::string(host);
    ep.port = u.port.value_or(80);
    if (!u.username.empty()) ep.authorization = proxy_basic_credentials(u);
    return ProxyResult{std::move(ep), {}};
}

// The pointer refers into this object, so it must not outlive the settings or a change to them.
// Null means direct, whether no endpoint is set for this kind of traffic or a bypass entry
// matched.
const ProxyEndpoint* ProxySettings::proxy_for(std::string_view host, bool tunnel) const {
    const auto& chosen = tunnel ? https : http;
    if (!chosen) return nullptr;
    std::string h = normalize_host(host);
    Ip ip = parse_ip(h);
    for (const auto& entry : bypass)
        if (bypass_matches(entry, h, ip)) return nullptr;
    return &*chosen;
}

ProxySettings ProxySettings::direct() {
    ProxySettings s;
    s.bypass = {"localhost", "127.0.0.0/8", "::1"};
    return s;
}

}  // namespace mendrel
