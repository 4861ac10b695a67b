#include "core/web_url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace mendrel::url {
namespace {

constexpr int kEof = -1;

const char kEmptyHost[] = "empty host";
const char kBadIdna[] = "invalid international domain name";
const char kBadPort[] = "invalid port number";
const char kBadIpv4[] = "invalid IPv4 address";
const char kBadIpv6[] = "invalid IPv6 address";
const char kBadDomainChar[] = "invalid domain character";
const char kNoBase[] = "relative URL without a base";
const char kOpaqueBase[] = "relative URL with a cannot-be-a-base base";
const char kTooLong[] = "URLs more than 4 GB are not supported";

bool is_special(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<uint16_t> default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return std::nullopt;
}

bool alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// The percent-encode sets, each a superset of the one before.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0: return false;
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
    }
    return false;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    } else {
        out += static_cast<char>(c);
    }
}

bool forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default: return false;
    }
}

bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7f; }

// An IPv4 number part: decimal, octal with a leading 0, hex with 0x.
std::optional<uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    uint64_t v = 0;
    for (char c : s) {
        int d = hex_digit_value(c);
        if (d < 0 || d >= radix) return std::nullopt;
        // Anything past 32 bits is refused later; stop growing here.
        v = v > (1ull << 40) ? v : v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    }
    return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    while (true) {
        auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return parts;
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last)
        if (!digit(c)) all_digits = false;
    return all_digits || ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
    uint64_t addr = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) addr += numbers[i] << (8 * (3 - i));
    return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 255) + "." +
           std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    size_t p = 0;
    auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        while (length < 4 && at(p) != kEof && hex_digit_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != kEof) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!digit(at(p))) return std::nullopt;
                while (digit(at(p))) {
                    int n = at(p) - '0';
                    if (v4 == -1)
                        v4 = n;
                    else if (v4 == 0)
                        return std::nullopt;
                    else
                        v4 = v4 * 10 + n;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                address[static_cast<size_t>(piece)] = static_cast<uint16_t>(address[static_cast<size_t>(piece)] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[static_cast<size_t>(piece)] = static_cast<uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[static_cast<size_t>(piece)], address[static_cast<size_t>(compress + swaps - 1)]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // The longest run of two or more zero pieces is compressed (the first
    // of equal runs).
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[static_cast<size_t>(j)] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        uint16_t v = address[static_cast<size_t>(i)];
        std::string piece_text;
        do {
            piece_text.insert(piece_text.begin(), kHex[v & 15]);
            v = static_cast<uint16_t>(v >> 4);
        } while (v);
        out += piece_text;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// Domain to ASCII by UTS #46 as browsers apply it: nontransitional, bidi
// and joiner rules checked, hyphen placement and DNS lengths not.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    static const UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                            &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    if (!idna || domain.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) return std::nullopt;
    // The capital sharp s (U+1E9E) maps to "ss" in the mapping data of older
    // ICU releases (Unicode 15.0 and before), to "ß" in the one browsers use,
    // where nontransitional processing keeps it: "ẞ.com" is xn--zca.com in
    // Chromium. It becomes "ß" here, so that both agree whatever ICU says.
    std::string mapped = domain;
    for (size_t at = 0; (at = mapped.find("\xE1\xBA\x9E", at)) != std::string::npos; at += 2)
        mapped.replace(at, 3, "\xC3\x9F");
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(mapped.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t n = uidna_nameToASCII_UTF8(idna, mapped.data(), static_cast<int32_t>(mapped.size()), out.data(),
                                           static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
        out.resize(static_cast<size_t>(n));
        return out;
    }
    return std::nullopt;
}

struct HostResult {
    std::optional<std::string> host;
    const char* error = nullptr;
};

HostResult parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return {std::nullopt, kBadIpv6};
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return {std::nullopt, kBadIpv6};
        return {std::move(v6), nullptr};
    }
    if (!special) {
        // An opaque host: kept as written, control characters encoded.
        std::string out;
        for (unsigned char c : input) {
            if (c != '%' && forbidden_host_char(c)) return {std::nullopt, kBadDomainChar};
            append_encoded(out, c, EncodeSet::C0);
        }
        return {std::move(out), nullptr};
    }
    std::string domain = percent_decode(input);
    if (!utf8::valid(domain)) return {std::nullopt, kBadIdna};
    bool ascii = true;
    for (unsigned char c : domain)
        if (c >= 0x80) ascii = false;
    std::string ascii_domain;
    if (ascii) {
        ascii_domain = ascii_lower(domain);
    } else {
        auto converted = domain_to_ascii(domain);
        if (!converted) return {std::nullopt, kBadIdna};
        ascii_domain = std::move(*converted);
    }
    if (ascii_domain.empty()) return {std::nullopt, kEmptyHost};
    for (unsigned char c : ascii_domain)
        if (forbidden_domain_char(c)) return {std::nullopt, kBadDomainChar};
    if (ends_in_number(ascii_domain)) {
        auto v4 = parse_ipv4(ascii_domain);
        if (!v4) return {std::nullopt, kBadIpv4};
        return {std::move(v4), nullptr};
    }
    return {std::move(ascii_domain), nullptr};
}

bool windows_drive_letter(std::string_view s, bool normalized) {
    return s.size() == 2 && alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool starts_with_drive_letter(std::string_view rest) {
    if (rest.size() < 2 || !alpha(rest[0]) || (rest[1] != ':' && rest[1] != '|')) return false;
    if (rest.size() == 2) return true;
    char c = rest[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool double_dot(std::string_view s) {
    std::string l = ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

void shorten_path(WebUrl& url) {
    if (url.scheme == "file" && url.path.size() == 1 && windows_drive_letter(url.path[0], true)) return;
    if (!url.path.empty()) url.path.pop_back();
}

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}  // namespace

bool WebUrl::special() const { return is_special(scheme); }

std::string WebUrl::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (opaque_path) {
        out += path.empty() ? std::string() : path[0];
    } else {
        // A path beginning with an empty segment would read as a host.
        if (!host && path.size() > 1 && path[0].empty()) out += "/.";
        for (const auto& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

namespace {

// The basic parser's state machine: one member per state, each reading the
// character at `p_` (kEof past the end). A state that hands the character to
// the next one steps `p_` back so that the loop reads it again.
class Parser {
public:
    Parser(std::string in, const WebUrl* base)
        : in_(std::move(in)), size_(static_cast<long long>(in_.size())), base_(base) {}

    WebUrlResult run() {
        for (p_ = 0;; ++p_) {
            const int c = at(p_);
            if (const char* error = step(c)) return std::string(error);
            if (c == kEof && p_ >= size_) break;
        }
        return std::move(url_);
    }

private:
    int at(long long i) const {
        return i >= 0 && i < size_ ? static_cast<unsigned char>(in_[static_cast<size_t>(i)]) : kEof;
    }
    bool ends_authority(int c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\');
    }
    bool base_is_file() const { return base_ && base_->scheme == "file"; }
    bool drive_letter_follows() const {
        return starts_with_drive_letter(std::string_view(in_).substr(static_cast<size_t>(p_)));
    }

    // The next state reads the current character again.
    void reread_in(State next) {
        state_ = next;
        --p_;
    }
    void begin_query() {
        url_.query = "";
        state_ = State::Query;
    }
    void begin_fragment() {
        url_.fragment = "";
        state_ = State::Fragment;
    }
    void copy_authority_of_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }
    // With the base's path and query copied: '?' and '#' begin a query or a
    // fragment of their own; any other character begins a path relative to
    // the base's, which drops the base's query. True in that last case.
    bool relative_path_follows(int c) {
        if (c == '?') {
            begin_query();
            return false;
        }
        if (c == '#') {
            begin_fragment();
            return false;
        }
        if (c == kEof) return false;
        url_.query.reset();
        return true;
    }
    // The host in the buffer, parsed into the URL.
    const char* take_host(bool special) {
        auto h = parse_host(buffer_, special);
        if (!h.host) return h.error;
        url_.host = std::move(h.host);
        buffer_.clear();
        return nullptr;
    }

    const char* step(int c) {
        switch (state_) {
            case State::SchemeStart: return scheme_start(c);
            case State::Scheme: return scheme(c);
            case State::NoScheme: return no_scheme(c);
            case State::SpecialRelativeOrAuthority: return special_relative_or_authority(c);
            case State::PathOrAuthority: return path_or_authority(c);
            case State::Relative: return relative(c);
            case State::RelativeSlash: return relative_slash(c);
            case State::SpecialAuthoritySlashes: return special_authority_slashes(c);
            case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes(c);
            case State::Authority: return authority(c);
            case State::Host: return host(c);
            case State::Port: return port(c);
            case State::File: return file(c);
            case State::FileSlash: return file_slash(c);
            case State::FileHost: return file_host(c);
            case State::PathStart: return path_start(c);
            case State::Path: return path(c);
            case State::OpaquePath: return opaque_path(c);
            case State::Query: return query(c);
            case State::Fragment: return fragment(c);
        }
        return nullptr;
    }

    const char* scheme_start(int c) {
        if (alpha(c)) {
            buffer_ += lower(c);
            state_ = State::Scheme;
        } else {
            reread_in(State::NoScheme);
        }
        return nullptr;
    }

    const char* scheme(int c) {
        if (alpha(c) || digit(c) || c == '+' || c == '-' || c == '.') {
            buffer_ += lower(c);
        } else if (c == ':') {
            url_.scheme = std::move(buffer_);
            buffer_.clear();
            if (url_.scheme == "file") {
                state_ = State::File;
            } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
                state_ = State::SpecialRelativeOrAuthority;
            } else if (url_.special()) {
                state_ = State::SpecialAuthoritySlashes;
            } else if (at(p_ + 1) == '/') {
                state_ = State::PathOrAuthority;
                ++p_;
            } else {
                url_.opaque_path = true;
                url_.path = {""};
                state_ = State::OpaquePath;
            }
        } else {
            // Not a scheme after all: start over.
            buffer_.clear();
            state_ = State::NoScheme;
            p_ = -1;
        }
        return nullptr;
    }

    const char* no_scheme(int c) {
        if (!base_) return kNoBase;
        if (base_->opaque_path && c != '#') return kOpaqueBase;
        if (base_->opaque_path) {
            url_.scheme = base_->scheme;
            url_.path = base_->path;
            url_.opaque_path = true;
            url_.query = base_->query;
            begin_fragment();
        } else {
            reread_in(base_->scheme == "file" ? State::File : State::Relative);
        }
        return nullptr;
    }

    const char* special_relative_or_authority(int c) {
        if (c == '/' && at(p_ + 1) == '/') {
            state_ = State::SpecialAuthorityIgnoreSlashes;
            ++p_;
        } else {
            reread_in(State::Relative);
        }
        return nullptr;
    }

    const char* path_or_authority(int c) {
        if (c == '/')
            state_ = State::Authority;
        else
            reread_in(State::Path);
        return nullptr;
    }

    const char* relative(int c) {
        url_.scheme = base_->scheme;
        if (c == '/' || (url_.special() && c == '\\')) {
            state_ = State::RelativeSlash;
            return nullptr;
        }
        copy_authority_of_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (relative_path_follows(c)) {
            shorten_path(url_);
            reread_in(State::Path);
        }
        return nullptr;
    }

    const char* relative_slash(int c) {
        if (url_.special() && (c == '/' || c == '\\')) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            state_ = State::Authority;
        } else {
            copy_authority_of_base();
            reread_in(State::Path);
        }
        return nullptr;
    }

    const char* special_authority_slashes(int c) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/')
            ++p_;
        else
            --p_;
        return nullptr;
    }

    const char* special_authority_ignore_slashes(int c) {
        if (c != '/' && c != '\\') reread_in(State::Authority);
        return nullptr;
    }

    const char* authority(int c) {
        if (c == '@') {
            if (at_sign_seen_) buffer_ = "%40" + buffer_;
            at_sign_seen_ = true;
            for (unsigned char b : buffer_) {
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                append_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::Userinfo);
            }
            buffer_.clear();
        } else if (ends_authority(c)) {
            if (at_sign_seen_ && buffer_.empty()) return kEmptyHost;
            p_ -= static_cast<long long>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::Host;
        } else {
            buffer_ += static_cast<char>(c);
        }
        return nullptr;
    }

    const char* host(int c) {
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return kEmptyHost;
            if (const char* error = take_host(url_.special())) return error;
            state_ = State::Port;
        } else if (ends_authority(c)) {
            --p_;
            if (url_.special() && buffer_.empty()) return kEmptyHost;
            if (const char* error = take_host(url_.special())) return error;
            state_ = State::PathStart;
        } else {
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            buffer_ += static_cast<char>(c);
        }
        return nullptr;
    }

    const char* port(int c) {
        if (digit(c)) {
            buffer_ += static_cast<char>(c);
            if (buffer_.size() > 5 && buffer_.find_first_not_of('0') != std::string::npos &&
                buffer_.size() - buffer_.find_first_not_of('0') > 5)
                return kBadPort;
        } else if (ends_authority(c)) {
            if (!buffer_.empty()) {
                unsigned long value = std::strtoul(buffer_.c_str(), nullptr, 10);
                if (value > 65535) return kBadPort;
                auto number = static_cast<uint16_t>(value);
                if (default_port(url_.scheme) == number)
                    url_.port.reset();
                else
                    url_.port = number;
                buffer_.clear();
            }
            reread_in(State::PathStart);
        } else {
            return kBadPort;
        }
        return nullptr;
    }

    const char* file(int c) {
        url_.scheme = "file";
        url_.host = "";
        if (c == '/' || c == '\\') {
            state_ = State::FileSlash;
        } else if (base_is_file()) {
            url_.host = base_->host;
            url_.path = base_->path;
            url_.query = base_->query;
            if (relative_path_follows(c)) {
                if (!drive_letter_follows())
                    shorten_path(url_);
                else
                    url_.path.clear();
                reread_in(State::Path);
            }
        } else {
            reread_in(State::Path);
        }
        return nullptr;
    }

    const char* file_slash(int c) {
        if (c == '/' || c == '\\') {
            state_ = State::FileHost;
            return nullptr;
        }
        if (base_is_file()) {
            url_.host = base_->host;
            if (!drive_letter_follows() && !base_->path.empty() && windows_drive_letter(base_->path[0], true))
                url_.path.push_back(base_->path[0]);
        }
        reread_in(State::Path);
        return nullptr;
    }

    const char* file_host(int c) {
        if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
            buffer_ += static_cast<char>(c);
            return nullptr;
        }
        --p_;
        if (windows_drive_letter(buffer_, false)) {
            // Kept in the buffer: the path state takes it.
            state_ = State::Path;
        } else if (buffer_.empty()) {
            url_.host = "";
            state_ = State::PathStart;
        } else {
            if (const char* error = take_host(true)) return error;
            if (*url_.host == "localhost") url_.host = std::string();
            state_ = State::PathStart;
        }
        return nullptr;
    }

    const char* path_start(int c) {
        if (url_.special()) {
            state_ = State::Path;
            if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
            begin_query();
        } else if (c == '#') {
            begin_fragment();
        } else if (c != kEof) {
            state_ = State::Path;
            if (c != '/') --p_;
        }
        return nullptr;
    }

    const char* path(int c) {
        const bool slash = c == '/' || (url_.special() && c == '\\');
        if (c != kEof && !slash && c != '?' && c != '#') {
            append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
            return nullptr;
        }
        if (double_dot(buffer_)) {
            shorten_path(url_);
            if (!slash) url_.path.emplace_back();
        } else if (single_dot(buffer_)) {
            if (!slash) url_.path.emplace_back();
        } else {
            if (url_.scheme == "file" && url_.path.empty() && windows_drive_letter(buffer_, false)) buffer_[1] = ':';
            url_.path.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?')
            begin_query();
        else if (c == '#')
            begin_fragment();
        return nullptr;
    }

    const char* opaque_path(int c) {
        if (c == ' ' && (at(p_ + 1) == '?' || at(p_ + 1) == '#')) {
            // A trailing space would be stripped on a reparse.
            url_.path[0] += "%20";
        } else if (c == '?') {
            begin_query();
        } else if (c == '#') {
            begin_fragment();
        } else if (c != kEof) {
            append_encoded(url_.path[0], static_cast<unsigned char>(c), EncodeSet::C0);
        }
        return nullptr;
    }

    const char* query(int c) {
        if (c != '#' && c != kEof) {
            buffer_ += static_cast<char>(c);
            return nullptr;
        }
        auto set = url_.special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
        for (unsigned char b : buffer_) append_encoded(*url_.query, b, set);
        buffer_.clear();
        if (c == '#') begin_fragment();
        return nullptr;
    }

    const char* fragment(int c) {
        if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        return nullptr;
    }

    const std::string in_;
    const long long size_;
    const WebUrl* const base_;
    WebUrl url_;
    State state_ = State::SchemeStart;
    std::string buffer_;
    bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
    long long p_ = 0;
};

}  // namespace

WebUrlResult parse_web_url(std::string_view text, const WebUrl* base) {
    // Leading and trailing C0 controls and blanks go; tabs and newlines
    // anywhere are removed.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    if (text.size() > std::numeric_limits<uint32_t>::max()) return std::string(kTooLong);
    std::string in;
    in.reserve(text.size());
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') in += c;
    return Parser(std::move(in), base).run();
}

}  // namespace mendrel::url
