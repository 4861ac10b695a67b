/*
 * Reduces an absolute URL to its scheme, host and non-default port; path, query, fragment and user
 * info are skipped. parse_absolute cleans the text, splits off the scheme and cuts out the
 * authority, then passes the host of a special URL through parse_host, which hands names ending in
 * a number to parse_ipv4. origin_of builds its string from that result. For special URLs a failed
 * step comes back as nullopt with no reason given. url_resolve.cpp has its own copy of the host
 * and port rules, so a change here is needed there too if the two are to agree.
 */
#include "core/url.hpp"

#include <arpa/inet.h>
#include <idn2.h>

#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace mendrel::url {
namespace {

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// 0 means the scheme has no default port.
uint16_t default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return 0;
}

// An IPv4 address in the URL standard's number forms (decimal, octal with a
// leading 0, hex with 0x; fewer than four parts fill the last).
std::optional<std::string> parse_ipv4(std::string_view host) {
    // One trailing dot is allowed, so "1.2.3.4." parses; a second one leaves an empty part, which
    // fails below.
    if (host.ends_with('.')) host.remove_suffix(1);
    std::vector<uint64_t> parts;
    while (true) {
        auto dot = host.find('.');
        std::string_view p = host.substr(0, dot);
        if (p.empty()) return std::nullopt;
        int base = 10;
        // "0x7f" reads as hex and "017" as octal 15, while a lone "0" stays decimal. A bare "0x"
        // leaves no digits and counts as 0.
        if (p.size() > 1 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
            base = 16;
            p.remove_prefix(2);
        } else if (p.size() > 1 && p[0] == '0') {
            base = 8;
            p.remove_prefix(1);
        }
        uint64_t v = 0;
        for (char c : p) {
            int d = hex_digit_value(c);
            // Digits are judged against the base, so "08" fails as octal.
            if (d < 0 || d >= base) return std::nullopt;
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            // Checked after each digit, so v stays far below the 64-bit limit however long the
            // part is.
            if (v > 0xffffffffull) return std::nullopt;
        }
        parts.push_back(v);
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    if (parts.size() > 4) return std::nullopt;
    uint64_t addr = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] > 255) return std::nullopt;
        // Leading parts fill the address from the top byte: "127.1" puts 127 at bit 24 and leaves
        // 1 for the last part, giving 127.0.0.1.
        addr |= parts[i] << (8 * (3 - i));
    }
    uint64_t last = parts.back();
    // The last part covers the bytes not yet filled: with two parts it must be below 2^24, with
    // four below 2^8.
    if (last >= (1ull << (8 * (5 - parts.size())))) return std::nullopt;
    addr |= last;
    return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 255) + "." +
           std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

std::optional<std::string> parse_host(std::string_view raw) {
    if (raw.empty()) return std::nullopt;
    if (raw.front() == '[') {
        // A lone "[" fails here, so size() - 2 below can't wrap.
        if (raw.back() != ']') return std::nullopt;
        std::string inner(raw.substr(1, raw.size() - 2));
        unsigned char buf[16];
        if (inet_pton(AF_INET6, inner.c_str(), buf) != 1) return std::nullopt;
        char text[INET6_ADDRSTRLEN];
        // Writing the address back from its binary form gives one spelling: [0:0:0:0:0:0:0:1]
        // becomes [::1].
        inet_ntop(AF_INET6, buf, text, sizeof text);
        return "[" + std::string(text) + "]";
    }
    // Decoding comes before the character checks, so "a%2Fb" is judged as "a/b" and rejected.
    std::string decoded = percent_decode(raw);
    if (!utf8::valid(decoded)) return std::nullopt;
    bool ascii = true;
    for (unsigned char c : decoded)
        if (c >= 0x80) ascii = false;
    std::string domain;
    if (ascii) {
        domain = ascii_lower(decoded);
    } else {
        char* result = nullptr;
        if (idn2_to_ascii_8z(decoded.c_str(), &result, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
            return std::nullopt;
        // domain holds its own copy before the library's buffer is freed.
        domain = ascii_lower(result);
        idn2_free(result);
    }
    // The explicit length keeps the leading NUL in the set; without it the view would end there
    // and be empty.
    static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #%/:<>?@[\\]^|", 18);
    for (char c : domain)
        if (kForbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
    if (domain.empty()) return std::nullopt;
    // A name ending in a number is an IPv4 address and must be a valid one.
    std::string_view last = domain;
    if (last.ends_with('.')) last.remove_suffix(1);
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) last.remove_prefix(dot + 1);
    bool numeric = !last.empty();
    for (char c : last)
        if (c < '0' || c > '9') numeric = false;
    // "a.0x1" counts as numeric too, and then fails because "a" is no decimal number.
    if (last.size() > 1 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) numeric = true;
    if (numeric) return parse_ipv4(domain);
    return domain;
}

}  // namespace

std::optional<UrlParts> parse_absolute(std::string_view text) {
    // Leading and trailing C0 controls and blanks are ignored; tabs and
    // newlines inside are removed.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string clean;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') clean += c;
    std::string_view t = clean;
    size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(t[0])) return std::nullopt;
    for (char c : t.substr(0, colon))
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    UrlParts url;
    url.scheme = ascii_lower(t.substr(0, colon));
    std::string_view rest = t.substr(colon + 1);
    if (!special_scheme(url.scheme)) {
        // Non-special URLs have a host only after "//".
        if (!rest.starts_with("//")) return url;
        rest.remove_prefix(2);
        std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        if (authority.empty()) {
            url.host = "";
            return url;
        }
        std::string_view host = authority;
        if (!host.starts_with('[')) {
            if (auto c = host.rfind(':'); c != std::string_view::npos) host = host.substr(0, c);
        }
        url.host = host.starts_with('[') ? parse_host(host).value_or(std::string(host)) : std::string(host);
        return url;
    }
    if (url.scheme == "file") {
        url.host = "";
        return url;
    }
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    // Special schemes treat a backslash as a slash, so it ends the authority here but not in the
    // branch above.
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    size_t port_colon = std::string_view::npos;
    if (host.starts_with('[')) {
        // Colons inside the brackets belong to the address; only one right after "]" starts a
        // port.
        auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return std::nullopt;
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
                if (c < '0' || c > '9') return std::nullopt;
                value = value * 10 + static_cast<uint32_t>(c - '0');
                if (value > 65535) return std::nullopt;
            }
            // Port 443 on https is left unset, so the result equals that of a URL with no port.
            if (value != default_port(url.scheme)) url.port = static_cast<uint16_t>(value);
        }
    }
    auto parsed = parse_host(host);
    if (!parsed) return std::nullopt;
    url.host = std::move(*parsed);
    return url;
}

// Text that doesn't parse gives nullopt, while a parsed URL of another scheme, file included,
// gives the string "null".
std::optional<std::string> origin_of(std::string_view text) {
    auto url = parse_absolute(text);
    if (!url) return std::nullopt;
    const auto& s = url->scheme;
    if (s != "http" && s != "https" && s != "ws" && s != "wss" && s != "ftp") return std::string("null");
    std::string out = s + "://" + url->host.value_or("");
    if (url->port) out += ":" + std::to_string(*url->port);
    return out;
}

}  // namespace mendrel::url
