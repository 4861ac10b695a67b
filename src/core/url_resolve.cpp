/*
 * Parses a URL, alone or against a base, into parts and rebuilds href from them. parse_url trims
 * the text and picks a route: parse_opaque_or_hier for non-special schemes, resolve_relative for
 * text without a scheme, or parse_authority and the path steps in place. Along the way split_tail
 * takes off fragment and query, push_path resolves dot segments, and done serialises last, so href
 * matches the parts. Parts are stored already encoded, so serialise only has to join them. Errors
 * travel up as short strings and end in fail.
 */
#include "core/url_resolve.hpp"

#include <arpa/inet.h>
#include <idn2.h>

#include <vector>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace mendrel::url {
namespace {

bool is_special(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// 0 means no default; effective_port passes it on to its callers.
uint16_t default_port_of(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return 0;
}

bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Which characters must be escaped depends on the part of the URL they land in. C0 is the smallest
// set, used for opaque paths and the hosts of non-special URLs.
enum class Set { Fragment, Query, SpecialQuery, Path, Userinfo, C0 };

// Control characters and bytes above 0x7e are escaped in every set, so each byte of a non-ASCII
// character is escaped on its own. "%" is in none of the sets, so an existing "%20" stays as it is
// and isn't escaped twice.
bool in_set(unsigned char c, Set set) {
    if (c < 0x20 || c > 0x7e) return true;
    if (set == Set::C0) return false;
    auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
        case Set::Fragment: return any(" \"<>`");
        case Set::Query: return any(" \"#<>");
        // The query of a special URL also escapes the apostrophe.
        case Set::SpecialQuery: return any(" \"#<>'");
        case Set::Path: return any(" \"#<>?`{}");
        case Set::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
        case Set::C0: return false;
    }
    return false;
}

// Appends to out without clearing it. A space, 0x20, becomes "%20"; é, bytes C3 A9, becomes
// "%C3%A9".
void encode_into(std::string& out, std::string_view text, Set set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (in_set(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Reads the same number forms as parse_ipv4 in url.cpp, but reports through error. The failing
// returns use the comma operator: the message is assigned first, then nullopt is returned.
std::optional<std::string> ipv4_text(std::string_view host, std::string& error) {
    std::string_view h = host;
    if (h.ends_with('.')) h.remove_suffix(1);
    std::vector<uint64_t> parts;
    while (true) {
        auto dot = h.find('.');
        std::string_view p = h.substr(0, dot);
        if (p.empty()) return error = "invalid IPv4 address", std::nullopt;
        int base = 10;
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
            if (d < 0 || d >= base) return error = "invalid IPv4 address", std::nullopt;
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            // The limit is tested after each digit, so a long run of digits can't overflow v.
            if (v > 0xffffffffull) return error = "invalid IPv4 address", std::nullopt;
        }
        parts.push_back(v);
        if (dot == std::string_view::npos) break;
        h.remove_prefix(dot + 1);
    }
    if (parts.size() > 4) return error = "invalid IPv4 address", std::nullopt;
    uint64_t addr = 0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] > 255) return error = "invalid IPv4 address", std::nullopt;
        // "1.2.3" puts 1 and 2 in the top two bytes; the last part, 3, fills the remaining sixteen
        // bits, giving 1.2.0.3.
        addr |= parts[i] << (8 * (3 - i));
    }
    // With three parts the shift is 16, so the last may be at most 65535.
    if (parts.back() >= (1ull << (8 * (5 - parts.size())))) return error = "invalid IPv4 address", std::nullopt;
    addr |= parts.back();
    return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 255) + "." +
           std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

// The host of a special URL, serialised; none with `error` set.
std::optional<std::string> special_host(std::string_view raw, std::string& error) {
    if (raw.empty()) return error = "empty host", std::nullopt;
    if (raw.front() == '[') {
        // This also catches a lone "[", for which size() - 2 would wrap.
        if (raw.back() != ']') return error = "invalid IPv6 address", std::nullopt;
        std::string inner(raw.substr(1, raw.size() - 2));
        unsigned char buf[16];
        if (inet_pton(AF_INET6, inner.c_str(), buf) != 1) return error = "invalid IPv6 address", std::nullopt;
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, buf, text, sizeof text);
        return "[" + std::string(text) + "]";
    }
    // Decoding runs first so that the UTF-8, IDN and forbidden-character steps see the real
    // characters.
    std::string decoded = percent_decode(raw);
    if (!utf8::valid(decoded)) return error = "invalid international domain name", std::nullopt;
    bool ascii = true;
    for (unsigned char c : decoded)
        if (c >= 0x80) ascii = false;
    std::string domain;
    if (ascii) {
        domain = ascii_lower(decoded);
    } else {
        char* result = nullptr;
        // Only non-ASCII names take this path. Nontransitional processing keeps letters such as ß
        // instead of turning them into "ss".
        if (idn2_to_ascii_8z(decoded.c_str(), &result, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK)
            return error = "invalid international domain name", std::nullopt;
        domain = ascii_lower(result);
        idn2_free(result);
    }
    if (domain.empty()) return error = "empty host", std::nullopt;
    // The length is given because the set starts with NUL, which would otherwise end it. "%" is
    // listed too, so a name that still holds one after decoding is rejected.
    static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #%/:<>?@[\\]^|", 18);
    for (char c : domain)
        if (kForbidden.find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return error = "invalid domain character", std::nullopt;
    // Only the last label decides: "1.example" stays a name, while "example.1" goes to ipv4_text
    // and fails.
    std::string_view last = domain;
    if (last.ends_with('.')) last.remove_suffix(1);
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) last.remove_prefix(dot + 1);
    bool numeric = !last.empty();
    for (char c : last)
        if (!digit(c)) numeric = false;
    if (last.size() > 1 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) numeric = true;
    if (numeric) return ipv4_text(domain, error);
    return domain;
}

// Escaped dots are matched here because push_path doesn't decode a segment before testing it.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
    std::string l = ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Applies the path segments of `input` onto `segments` (dot segments
// resolved), as the path state of the URL standard does.
void push_path(std::vector<std::string>& segments, std::string_view input, bool special) {
    // input comes without its leading slash. "a/../b" onto an empty list gives [b]; "a/.." gives
    // one empty segment, so the joined path keeps its final slash. Empty input also adds one empty
    // segment.
    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < input.size() && input[end] != '/' && !(special && input[end] == '\\')) ++end;
        std::string_view seg = input.substr(start, end - start);
        bool last = end >= input.size();
        if (double_dot(seg)) {
            // A ".." at the root has nothing to remove and is ignored.
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (single_dot(seg)) {
            if (last) segments.emplace_back();
        } else {
            std::string enc;
            encode_into(enc, seg, Set::Path);
            segments.push_back(std::move(enc));
        }
        if (last) break;
        start = end + 1;
    }
}

// Undoes join_path: "/a/b/" becomes [a, b, ""], the empty segment standing for the final slash.
// "/" gives no segments at all.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    if (path.empty() || path == "/") return out;
    std::string_view p = path.substr(1);
    size_t start = 0;
    while (true) {
        size_t end = p.find('/', start);
        out.emplace_back(p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// No segments still gives "/", so a special URL written without a path gets one.
std::string join_path(const std::vector<std::string>& segments) {
    if (segments.empty()) return "/";
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out;
}

// Must run after the last change to a part, since nothing else updates href. A query or fragment
// that is present but empty keeps its "?" or "#", and an empty host still writes "//"; the port is
// written only along with a host.
void serialise(Url& u) {
    std::string h = u.scheme + ":";
    if (u.host) {
        h += "//";
        if (!u.userinfo.empty()) h += u.userinfo + "@";
        h += *u.host;
        if (u.port) h += ":" + std::to_string(*u.port);
    }
    h += u.path;
    if (u.query) h += "?" + *u.query;
    if (u.fragment) h += "#" + *u.fragment;
    u.href = std::move(h);
}

// Splits "path?query#fragment" (the path part starts the text) and sets
// query and fragment on `u`; returns the path part.
std::string_view split_tail(std::string_view rest, Url& u, bool special) {
    std::string_view path = rest;
    // The fragment is cut first, since a "?" after "#" belongs to it: "p#a?b" has the fragment
    // "a?b" and no query. A part missing from the text is left untouched on u.
    if (auto hash = path.find('#'); hash != std::string_view::npos) {
        std::string frag;
        encode_into(frag, path.substr(hash + 1), Set::Fragment);
        u.fragment = std::move(frag);
        path = path.substr(0, hash);
    }
    if (auto q = path.find('?'); q != std::string_view::npos) {
        std::string query;
        encode_into(query, path.substr(q + 1), special ? Set::SpecialQuery : Set::Query);
        u.query = std::move(query);
        path = path.substr(0, q);
    }
    return path;
}

// Authority (userinfo, host, port) of a special URL; `rest` starts at the
// authority and is advanced past it.
std::optional<std::string> parse_authority(std::string_view& rest, Url& u) {
    // The return value is an error message; none means success. The delimiter that ends the
    // authority stays in rest, so what follows is empty or starts with a slash, backslash, "?" or
    // "#".
    size_t end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    u.userinfo.clear();
    // The last "@" counts: "a@b@h" has the user "a%40b" and the host h. Taking the user info off
    // first also keeps the colon in "u:p@h" from being read as the start of a port.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        auto colon = info.find(':');
        std::string user, pass;
        encode_into(user, info.substr(0, colon), Set::Userinfo);
        if (colon != std::string_view::npos) encode_into(pass, info.substr(colon + 1), Set::Userinfo);
        // An empty password drops its colon, so "u:" becomes "u", but ":p" stays ":p".
        if (!user.empty() || !pass.empty()) u.userinfo = pass.empty() ? user : user + ":" + pass;
    }
    std::string_view host = authority;
    size_t port_colon = std::string_view::npos;
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return std::string("invalid IPv6 address");
        // Only a port may follow the closing bracket; the colons inside it are part of the
        // address.
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return std::string("invalid IPv6 address");
            port_colon = close + 1;
        }
    } else {
        port_colon = host.rfind(':');
    }
    u.port.reset();
    if (port_colon != std::string_view::npos) {
        std::string_view port = host.substr(port_colon + 1);
        host = host.substr(0, port_colon);
        // A colon with nothing after it is the same as no port.
        if (!port.empty()) {
            uint32_t value = 0;
            for (char c : port) {
                if (!digit(c)) return std::string("invalid port number");
                value = value * 10 + static_cast<uint32_t>(c - '0');
                // Testing after each digit keeps value well inside 32 bits; leading zeros do no
                // harm, so "0080" is 80.
                if (value > 65535) return std::string("invalid port number");
            }
            if (value != default_port_of(u.scheme)) u.port = static_cast<uint16_t>(value);
        }
    }
    // special_host refuses an empty host, so file, which may have one, returns before it.
    if (u.scheme == "file" && host.empty()) {
        u.host = "";
        return std::nullopt;
    }
    std::string error;
    auto parsed = special_host(host, error);
    if (!parsed) return error;
    u.host = std::move(*parsed);
    return std::nullopt;
}

UrlResult fail(std::string e) { return UrlResult{std::nullopt, std::move(e)}; }
// Takes the URL by value and serialises it before moving it into the result, so each successful
// result carries an href built from its final parts.
UrlResult done(Url u) {
    serialise(u);
    return UrlResult{std::move(u), {}};
}

// Non-special schemes don't use special_host: their hosts are escaped, not lower-cased or mapped,
// and a backslash is an ordinary character. Text starting with "//" has an authority, with a
// single "/" a hierarchical path and no host, and otherwise an opaque path.
UrlResult parse_opaque_or_hier(std::string scheme, std::string_view rest) {
    Url u;
    u.scheme = std::move(scheme);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            encode_into(u.userinfo, authority.substr(0, at), Set::Userinfo);
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        if (!host.starts_with('[')) {
            if (auto c = host.rfind(':'); c != std::string_view::npos) {
                std::string_view port = host.substr(c + 1);
                host = host.substr(0, c);
                if (!port.empty()) {
                    uint32_t value = 0;
                    for (char ch : port) {
                        if (!digit(ch)) return fail("invalid port number");
                        value = value * 10 + static_cast<uint32_t>(ch - '0');
                        if (value > 65535) return fail("invalid port number");
                    }
                    u.port = static_cast<uint16_t>(value);
                }
            }
        }
        std::string enc;
        encode_into(enc, host, Set::C0);
        u.host = std::move(enc);
        std::string_view path = split_tail(rest, u, false);
        std::vector<std::string> segs;
        if (!path.empty()) push_path(segs, path.substr(path.starts_with('/') ? 1 : 0), false);
        // An empty path stays empty here, unlike for special URLs, where join_path supplies "/".
        u.path = path.empty() ? "" : join_path(segs);
        return done(std::move(u));
    }
    std::string_view path = split_tail(rest, u, false);
    if (path.starts_with('/')) {
        std::vector<std::string> segs;
        push_path(segs, path.substr(1), false);
        u.path = join_path(segs);
    } else {
        // parse_url accepts an opaque base only for a reference that starts with "#". Dot segments
        // and spaces in the path are kept, since it isn't split and C0 doesn't cover the space.
        u.opaque = true;
        encode_into(u.path, path, Set::C0);
    }
    return done(std::move(u));
}

// A relative reference against a hierarchical special base.
UrlResult resolve_relative(std::string_view input, const Url& base) {
    Url u;
    u.scheme = base.scheme;
    u.special = base.special;
    bool special = base.special;
    auto slash = [special](char c) { return c == '/' || (special && c == '\\'); };
    if (input.size() >= 2 && slash(input[0]) && slash(input[1])) {
        std::string_view rest = input;
        while (!rest.empty() && slash(rest.front())) rest.remove_prefix(1);
        // The whole input is passed on, slashes included, because parse_opaque_or_hier looks for
        // the "//" itself.
        if (!special) return parse_opaque_or_hier(base.scheme, input);
        if (auto e = parse_authority(rest, u)) return fail(*e);
        std::string_view path = split_tail(rest, u, true);
        std::vector<std::string> segs;
        // path is empty or starts with a slash or backslash, which substr(1) drops.
        if (!path.empty()) push_path(segs, path.substr(1), true);
        u.path = join_path(segs);
        return done(std::move(u));
    }
    // From here the reference keeps the base's authority; only path, query and fragment can
    // differ.
    u.host = base.host;
    u.port = base.port;
    u.userinfo = base.userinfo;
    // An empty reference keeps path and query but drops the base's fragment.
    if (input.empty()) {
        u.path = base.path;
        u.query = base.query;
        return done(std::move(u));
    }
    if (input.front() == '#') {
        u.path = base.path;
        u.query = base.query;
        std::string frag;
        encode_into(frag, input.substr(1), Set::Fragment);
        u.fragment = std::move(frag);
        return done(std::move(u));
    }
    if (input.front() == '?') {
        u.path = base.path;
        // The path part before "?" is empty, so the result is ignored; the call is made for the
        // query and fragment it sets on u.
        split_tail(input, u, special);
        return done(std::move(u));
    }
    std::string_view path = split_tail(input, u, special);
    std::vector<std::string> segs;
    if (!path.empty() && slash(path.front())) {
        push_path(segs, path.substr(1), special);
    } else {
        // The base's last segment is replaced: "../d" against "/a/b/c" leaves [a, b], then [a],
        // and gives "/a/d". Against "/a/b/" the segment dropped is the empty one, so "d" gives
        // "/a/b/d".
        segs = split_path(base.path);
        if (!segs.empty()) segs.pop_back();
        push_path(segs, path, special);
    }
    u.path = join_path(segs);
    return done(std::move(u));
}

}  // namespace

uint16_t effective_port(const Url& url) { return url.port ? *url.port : default_port_of(url.scheme); }

UrlResult parse_url(std::string_view text, const Url* base) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    // Tabs and line breaks go before anything is split, so they may even sit inside a scheme or
    // host. t and the views cut from it point into clean, which must outlive them.
    std::string clean;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') clean += c;
    std::string_view t = clean;

    std::optional<std::string> scheme;
    if (!t.empty() && alpha(t[0])) {
        size_t i = 1;
        while (i < t.size() && (alpha(t[i]) || digit(t[i]) || t[i] == '+' || t[i] == '-' || t[i] == '.')) ++i;
        // The run of scheme characters must end at a colon: "a/b:c" is relative, but
        // "localhost:80" has the scheme "localhost".
        if (i < t.size() && t[i] == ':') scheme = ascii_lower(t.substr(0, i));
    }
    if (!scheme) {
        if (!base) return fail("relative URL without a base");
        if (base->opaque) {
            if (t.starts_with('#')) {
                // An opaque base has no segments to resolve against, so it is copied whole and
                // only its fragment is replaced.
                Url u = *base;
                u.fragment.reset();
                std::string frag;
                encode_into(frag, t.substr(1), Set::Fragment);
                u.fragment = std::move(frag);
                return done(std::move(u));
            }
            return fail("relative URL with a cannot-be-a-base base");
        }
        return resolve_relative(t, *base);
    }
    // ASCII lower-casing keeps the length, so the scheme's size still finds the colon in t.
    std::string_view rest = t.substr(scheme->size() + 1);
    if (!is_special(*scheme)) return parse_opaque_or_hier(*scheme, rest);
    // "http:foo" against an http base is a relative reference.
    if (base && base->scheme == *scheme && !base->opaque && !rest.starts_with('/') && !rest.starts_with('\\'))
        return resolve_relative(rest, *base);
    Url u;
    u.scheme = *scheme;
    u.special = true;
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    // Leading slashes are gone by now, so for http any number of them, even none, leads to the
    // host.
    if (auto e = parse_authority(rest, u)) return fail(*e);
    std::string_view path = split_tail(rest, u, true);
    std::vector<std::string> segs;
    if (!path.empty()) push_path(segs, path.substr(1), true);
    u.path = join_path(segs);
    return done(std::move(u));
}

}  // namespace mendrel::url
