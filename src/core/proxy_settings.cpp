#include "core/text.hpp"
#include "core/proxy_settings.hpp"

#include <array>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <idn2.h>
#include <openssl/evp.h>

#include "core/error.hpp"
#include "core/utf8.hpp"

namespace mendrel {

namespace {

std::string lossy_utf8(std::string_view s) {
    std::string out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t p = pos;
        if (auto c = utf8::decode(s, p)) {
            out.append(s.substr(pos, p - pos));
            pos = p;
        } else {
            utf8::append(out, 0xFFFD);
            ++pos;
        }
    }
    return out;
}

struct Ip {
    int family = 0;  // AF_INET or AF_INET6, 0 for none
    std::array<unsigned char, 16> bytes{};
};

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

bool bypass_matches(std::string_view raw_entry, const std::string& host, const Ip& host_ip) {
    std::string entry = normalize_host(trim_ascii_space(raw_entry));
    if (entry == "*") return true;
    if (auto slash = entry.find('/'); slash != std::string::npos) {
        Ip block = parse_ip(std::string_view(entry).substr(0, slash));
        std::string_view len_text = std::string_view(entry).substr(slash + 1);
        if (block.family == 0 || len_text.empty() || host_ip.family != block.family) return false;
        int len = 0;
        for (char c : len_text) {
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
    if (entry_ip.family != 0 && host_ip.family != 0)
        return entry_ip.family == host_ip.family && entry_ip.bytes == host_ip.bytes;
    while (e.starts_with("*.")) e.remove_prefix(2);
    while (e.starts_with('.')) e.remove_prefix(1);
    std::string_view h = host;
    if (h == e) return true;
    return h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.';
}

struct ParsedUrl {
    std::string scheme;
    std::string username;
    std::string password;
    std::string host;
    std::optional<uint32_t> port;
    std::string path;
    bool has_query = false;
};

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp";
}

uint16_t default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return 0;
}

// Host parsing of special URLs: IPv6 in brackets, IPv4, or a domain in its
// ASCII form. Returns the error text of a bad host.
std::optional<std::string> parse_host(std::string_view raw, std::string& out) {
    if (raw.empty()) return "empty host";
    if (raw.front() == '[') {
        if (raw.back() != ']') return "invalid IPv6 address";
        std::string inner(raw.substr(1, raw.size() - 2));
        unsigned char buf[16];
        if (inet_pton(AF_INET6, inner.c_str(), buf) != 1) return "invalid IPv6 address";
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, buf, text, sizeof text);
        out = text;
        return std::nullopt;
    }
    std::string decoded = percent_decode(raw, false);
    if (!utf8::valid(decoded)) return "invalid international domain name";
    bool ascii = true;
    for (unsigned char c : decoded)
        if (c >= 0x80) ascii = false;
    std::string domain;
    if (ascii) {
        domain = ascii_lower(decoded);
    } else {
        char* result = nullptr;
        int rc = idn2_to_ascii_8z(decoded.c_str(), &result, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK) return "invalid international domain name";
        domain = ascii_lower(result);
        idn2_free(result);
    }
    static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #%/:<>?@[\\]^|", 18);
    for (char c : domain)
        if (kForbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "invalid domain character";
    if (domain.empty()) return "empty host";
    // A name ending in a number is an IPv4 address and must be a valid one.
    std::string_view last = domain;
    if (last.ends_with('.')) last.remove_suffix(1);
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) last.remove_prefix(dot + 1);
    bool numeric = !last.empty();
    for (char c : last)
        if (c < '0' || c > '9') numeric = false;
    if (numeric) {
        unsigned char buf[4];
        if (inet_pton(AF_INET, domain.c_str(), buf) != 1) return "invalid IPv4 address";
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, buf, text, sizeof text);
        out = text;
        return std::nullopt;
    }
    out = domain;
    return std::nullopt;
}

std::optional<std::string> parse_url(std::string_view text, ParsedUrl& url) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return "relative URL without a base";
    std::string_view scheme = text.substr(0, colon);
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(scheme[0])) return "relative URL without a base";
    for (char c : scheme)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return "relative URL without a base";
    url.scheme = ascii_lower(scheme);
    std::string_view rest = text.substr(colon + 1);
    if (!special_scheme(url.scheme)) {
        url.path = std::string(rest);
        return std::nullopt;
    }
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    size_t end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        auto c = userinfo.find(':');
        url.username = std::string(userinfo.substr(0, c));
        if (c != std::string_view::npos) url.password = std::string(userinfo.substr(c + 1));
    }
    std::string_view host = authority;
    size_t port_colon = std::string_view::npos;
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return "invalid IPv6 address";
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return "invalid IPv6 address";
            port_colon = close + 1;
        }
    } else {
        port_colon = host.rfind(':');
    }
    if (port_colon != std::string_view::npos) {
        std::string_view port = host.substr(port_colon + 1);
        host = host.substr(0, port_colon);
        if (!port.empty()) {
            uint32_t value = 0;
            for (char c : port) {
                if (c < '0' || c > '9') return "invalid port number";
                value = value * 10 + static_cast<uint32_t>(c - '0');
                if (value > 65535) return "invalid port number";
            }
            if (value != default_port(url.scheme)) url.port = value;
        }
    }
    if (auto err = parse_host(host, url.host)) return err;
    std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    url.path = path.empty() ? "/" : std::string(path);
    auto q = tail.find('?');
    url.has_query = q != std::string_view::npos && (tail.find('#') == std::string_view::npos || q < tail.find('#'));
    return std::nullopt;
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
    return lossy_utf8(percent_decode(text.substr(0, text.find('&')), true));
}

std::string basic_proxy_authorization(std::string_view user, std::string_view password) {
    return "Basic " + base64(fmt::format("{}:{}", percent_decode_lossy(user), percent_decode_lossy(password)));
}

std::string mask_proxy_password(std::string_view text) {
    size_t start = 0;
    if (auto sep = text.find("://"); sep != std::string_view::npos) start = sep + 3;
    size_t end = text.find_first_of("/?#", start);
    std::string_view authority = text.substr(start, end == std::string_view::npos ? end : end - start);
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
    ParsedUrl url;
    if (auto err = parse_url(trim_ascii_space(text), url)) return fail(*err);
    if (url.scheme != "http") return fail("only http:// proxies are supported");
    if (url.path != "/" || url.has_query)
        return fail("give http://[user:password@]host:port, without a path (PAC files are not supported)");
    if (url.host.empty()) return fail("no host");
    ProxyEndpoint ep;
    ep.host = url.host;
    ep.port = static_cast<uint16_t>(url.port.value_or(80));
    if (!url.username.empty()) ep.authorization = basic_proxy_authorization(url.username, url.password);
    return ProxyResult{std::move(ep), {}};
}

std::optional<std::string> proxy_env_var(std::string_view upper_name) {
    auto read = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (v == nullptr || !utf8::valid(v)) return std::nullopt;
        return std::string(v);
    };
    auto v = read(std::string(upper_name));
    if (!v) v = read(ascii_lower(upper_name));
    if (!v || trim_ascii_space(*v).empty()) return std::nullopt;
    return v;
}

ProxySettings proxy_settings_from_env(const std::optional<std::string>& proxy,
                                      const std::optional<std::vector<std::string>>& no_proxy) {
    ProxySettings s;
    auto endpoint = [](const std::string& text) {
        auto r = parse_proxy_url(text);
        if (!r.endpoint) throw Error(r.error);
        return *r.endpoint;
    };
    if (proxy && !trim_ascii_space(*proxy).empty()) {
        auto ep = endpoint(*proxy);
        s.https = ep;
        s.http = ep;
        if (no_proxy) s.bypass = *no_proxy;
    } else {
        if (auto v = proxy_env_var("HTTPS_PROXY")) s.https = endpoint(*v);
        if (auto v = proxy_env_var("HTTP_PROXY")) s.http = endpoint(*v);
        if (no_proxy) {
            s.bypass = *no_proxy;
        } else if (auto v = proxy_env_var("NO_PROXY")) {
            std::string_view rest = *v;
            while (true) {
                size_t comma = rest.find(',');
                s.bypass.emplace_back(trim_ascii_space(rest.substr(0, comma)));
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
    }
    std::erase_if(s.bypass, [](const std::string& e) { return e.empty(); });
    s.bypass.insert(s.bypass.end(), {"localhost", "127.0.0.0/8", "::1"});
    return s;
}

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
