/*
 * Reads versions and version requirements in two separate ways. parse_version and
 * parse_version_req walk a string_view whose front each helper cuts off as it reads, and throw an
 * Error that names the part being read. parse_semver and parse_version_lenient split the text at
 * its separators instead and return nullopt for text that is no version. The two ways have their
 * own number and identifier helpers, so a change to the grammar has to be made in both.
 */
#include "documents/semver.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace mendrel::documents {

namespace {

// The part of a version being read, kept only to word error messages.
enum class Pos { Major, Minor, Patch, Pre, Build };

std::string_view pos_text(Pos p) {
    switch (p) {
    case Pos::Major: return "major version number";
    case Pos::Minor: return "minor version number";
    case Pos::Patch: return "patch version number";
    case Pos::Pre: return "pre-release identifier";
    case Pos::Build: return "build metadata";
    }
    return "";
}

constexpr size_t kMaxComparators = 32;

std::string char_text(char32_t c) { return c == 0 ? std::string("'\\0'") : quote_char(c); }

// Decodes a whole code point so that a message shows the full character and not its first byte;
// bytes that do not decode show as U+FFFD. Callers pass non-empty text.
char32_t first_char(std::string_view s) {
    size_t i = 0;
    auto c = utf8::decode(s, i);
    return c ? *c : 0xFFFD;
}

[[noreturn]] void unexpected_char(Pos p, std::string_view rest) {
    throw Error(fmt::format("unexpected character {} while parsing {}", char_text(first_char(rest)), pos_text(p)));
}

// Drops leading spaces only. Tabs and other white space stay and are reported as unexpected
// characters.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    return s;
}

// Reads a decimal number from the front of s. s moves only on success, so the error paths still
// see the offending text.
uint64_t numeric(std::string_view& s, Pos p) {
    size_t len = 0;
    uint64_t value = 0;
    while (len < s.size() && s[len] >= '0' && s[len] <= '9') {
        // A value of 0 after at least one digit means the number began with 0: "0" passes, "01"
        // fails at the 1.
        if (value == 0 && len > 0) throw Error(fmt::format("invalid leading zero in {}", pos_text(p)));
        uint64_t d = static_cast<uint64_t>(s[len] - '0');
        // Tests value * 10 + d against the maximum without computing it, since the product could
        // wrap. With value 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and
        // passes, while 6 is refused.
        if (value > (UINT64_MAX - d) / 10) throw Error(fmt::format("value of {} exceeds u64::MAX", pos_text(p)));
        value = value * 10 + d;
        ++len;
    }
    if (len == 0) {
        if (!s.empty()) unexpected_char(p, s);
        throw Error(fmt::format("unexpected end of input while parsing {}", pos_text(p)));
    }
    s.remove_prefix(len);
    return value;
}

// Consumes one wildcard character and returns it for use in messages; s is untouched when there is
// none.
std::optional<char> wildcard(std::string_view& s) {
    if (!s.empty() && (s[0] == '*' || s[0] == 'x' || s[0] == 'X')) {
        char c = s[0];
        s.remove_prefix(1);
        return c;
    }
    return std::nullopt;
}

// Dot-separated identifiers of [0-9A-Za-z-]; returns the identifier text.
std::string identifier(std::string_view& s, Pos p) {
    // acc counts the bytes of finished segments with their dots, seg those of the current one. For
    // "rc.1+b", acc becomes 3 after the dot and 4 at the plus, so "rc.1" is returned and "+b"
    // stays in s.
    size_t acc = 0, seg = 0;
    bool nondigit = false;
    while (true) {
        char c = acc + seg < s.size() ? s[acc + seg] : '\0';
        bool have = acc + seg < s.size();
        if (have && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) {
            ++seg;
            nondigit = true;
        } else if (have && c >= '0' && c <= '9') {
            ++seg;
        } else {
            bool dot = have && c == '.';
            if (seg == 0) {
                // No identifier at all gives an empty result, which callers turn into their own
                // error; a leading, doubled or trailing dot throws here.
                if (acc == 0 && !dot) return {};
                throw Error(fmt::format("empty identifier segment in {}", pos_text(p)));
            }
            // Applies to all-digit pre-release segments only: "01" is refused, while "0" and "01a"
            // pass. Build metadata may have leading zeros.
            if (p == Pos::Pre && seg > 1 && !nondigit && s[acc] == '0')
                throw Error(fmt::format("invalid leading zero in {}", pos_text(p)));
            acc += seg;
            if (dot) {
                ++acc;
                seg = 0;
                nondigit = false;
            } else {
                std::string out(s.substr(0, acc));
                s.remove_prefix(acc);
                return out;
            }
        }
    }
}

// Reads one comparator and the spaces after it, leaving s at a comma, at the end or at text the
// caller must refuse. pos reports the last part begun. When this throws, s may be partly consumed,
// so parse_version_req keeps its own copy of the start.
VersionComparator comparator(std::string_view& s, Pos& pos) {
    using Op = VersionComparator::Op;
    VersionComparator c;
    std::string_view in = s;
    Op op = Op::Caret;
    if (!s.empty() && s[0] == '=') {
        op = Op::Exact;
        s.remove_prefix(1);
    } else if (!s.empty() && s[0] == '>') {
        op = s.size() > 1 && s[1] == '=' ? Op::GreaterEq : Op::Greater;
        s.remove_prefix(op == Op::GreaterEq ? 2 : 1);
    } else if (!s.empty() && s[0] == '<') {
        op = s.size() > 1 && s[1] == '=' ? Op::LessEq : Op::Less;
        s.remove_prefix(op == Op::LessEq ? 2 : 1);
    } else if (!s.empty() && s[0] == '~') {
        op = Op::Tilde;
        s.remove_prefix(1);
    } else if (!s.empty() && s[0] == '^') {
        op = Op::Caret;
        s.remove_prefix(1);
    }
    // Equal lengths mean no operator was consumed. Only then does a wildcard change the operator:
    // "1.*" becomes Wildcard, while ">1.*" stays Greater with minor unset.
    const bool default_op = in.size() == s.size();
    s = trim_blanks(s);
    pos = Pos::Major;
    c.major = numeric(s, pos);
    bool has_wildcard = false;
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        pos = Pos::Minor;
        if (wildcard(s)) {
            has_wildcard = true;
            if (default_op) op = Op::Wildcard;
        } else {
            c.minor = numeric(s, pos);
        }
    }
    // After a wildcard minor only another wildcard may follow: "1.*.*" is accepted, "1.*.3" is
    // not.
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        pos = Pos::Patch;
        if (wildcard(s)) {
            if (default_op) op = Op::Wildcard;
        } else if (has_wildcard) {
            throw Error("unexpected character after wildcard in version req");
        } else {
            c.patch = numeric(s, pos);
        }
    }
    // A pre-release needs all three numbers. In "1.2-rc" the "-rc" is left in s, and the caller
    // reports it as a missing comma.
    if (c.patch && !s.empty() && s[0] == '-') {
        pos = Pos::Pre;
        s.remove_prefix(1);
        c.pre = identifier(s, pos);
        if (c.pre.empty()) throw Error(fmt::format("empty identifier segment in {}", pos_text(pos)));
    }
    if (c.patch && !s.empty() && s[0] == '+') {
        pos = Pos::Build;
        s.remove_prefix(1);
        // Build metadata is checked for form and then discarded; VersionComparator has no field
        // for it.
        if (identifier(s, pos).empty()) throw Error(fmt::format("empty identifier segment in {}", pos_text(pos)));
    }
    s = trim_blanks(s);
    c.op = op;
    return c;
}

// p names the number just read, so "1.2" fails with an end of input while parsing the minor
// version number.
void expect_dot(std::string_view& s, Pos p) {
    if (s.empty()) throw Error(fmt::format("unexpected end of input while parsing {}", pos_text(p)));
    if (s[0] != '.') unexpected_char(p, s);
    s.remove_prefix(1);
}

}  // namespace

Version parse_version(std::string_view text) {
    if (text.empty()) throw Error("empty string, expected a semver version");
    std::string_view s = text;
    Version v;
    v.major = numeric(s, Pos::Major);
    expect_dot(s, Pos::Major);
    v.minor = numeric(s, Pos::Minor);
    expect_dot(s, Pos::Minor);
    v.patch = numeric(s, Pos::Patch);
    // Follows the last part read so that the message for leftover text can name it; for "1.2.3 "
    // that is the patch number, as spaces are not trimmed here.
    Pos pos = Pos::Patch;
    if (!s.empty() && s[0] == '-') {
        pos = Pos::Pre;
        s.remove_prefix(1);
        v.pre = identifier(s, pos);
        if (v.pre.empty()) throw Error(fmt::format("empty identifier segment in {}", pos_text(pos)));
    }
    if (!s.empty() && s[0] == '+') {
        pos = Pos::Build;
        s.remove_prefix(1);
        v.build = identifier(s, pos);
        if (v.build.empty()) throw Error(fmt::format("empty identifier segment in {}", pos_text(pos)));
    }
    if (!s.empty())
        throw Error(fmt::format("unexpected character {} after {}", char_text(first_char(s)), pos_text(pos)));
    return v;
}

VersionReq parse_version_req(std::string_view text) {
    if (text.empty()) throw Error("empty string, expected a semver version");
    std::string_view s = trim_blanks(text);
    {
        // Works on a copy, so s is still whole if the text does not begin with a wildcard.
        std::string_view rest = s;
        if (auto ch = wildcard(rest)) {
            rest = trim_blanks(rest);
            // A lone wildcard gives an empty comparator list, which stands for every version.
            if (rest.empty()) return {};
            if (rest[0] == ',')
                throw Error(fmt::format("wildcard req ({}) must be the only comparator in the version req", *ch));
            throw Error("unexpected character after wildcard in version req");
        }
    }
    VersionReq req;
    while (true) {
        std::string_view before = s;
        Pos pos = Pos::Major;
        VersionComparator c;
        try {
            c = comparator(s, pos);
        } catch (Error& e) {
            // A bare wildcard in a later place, as in ">=1, *", fails in comparator as an
            // unexpected character. Looking again from the start of that comparator allows the
            // clearer message; other errors are rethrown unchanged.
            std::string_view rest = before;
            if (auto ch = wildcard(rest)) {
                rest = trim_blanks(rest);
                if (rest.empty() || rest[0] == ',')
                    throw Error(fmt::format("wildcard req ({}) must be the only comparator in the version req", *ch));
            }
            throw;
        }
        req.comparators.push_back(c);
        if (s.empty()) return req;
        if (s[0] != ',')
            throw Error(fmt::format("expected comma after {}, found {}", pos_text(pos), char_text(first_char(s))));
        // After a comma another comparator is required: "1," loops once more with empty text and
        // fails with an unexpected end of input.
        s = trim_blanks(s.substr(1));
        // Checked once a comma has been read, so 32 comparators are accepted and a comma after the
        // last of them is refused.
        if (req.comparators.size() == kMaxComparators) throw Error("excessive number of version comparators");
    }
}

}  // namespace mendrel::documents

namespace mendrel::documents {

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Keeps the same limits as numeric, but must match the whole text and returns nullopt where
// numeric throws.
std::optional<uint64_t> version_number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; with `numeric_rule`, an
// identifier of digits alone has no leading zero.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_rule) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches empty text as well as a leading, doubled or trailing dot.
        if (id.empty()) return std::nullopt;
        for (char c : id)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
                return std::nullopt;
        if (numeric_rule && is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemVersion> parse_semver(std::string_view text) {
    SemVersion v;
    // The plus is cut off before the dash is looked for, because build metadata may contain
    // dashes. "1.0.0-rc.1+b-5" gives build "b-5", then pre-release "rc" and "1", then the core
    // "1.0.0". A second plus ends up in the build text and is refused there.
    size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    size_t d1 = text.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    size_t d2 = text.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    auto major = version_number(text.substr(0, d1));
    auto minor = version_number(text.substr(d1 + 1, d2 - d1 - 1));
    auto patch = version_number(text.substr(d2 + 1));
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::optional<SemVersion> parse_version_lenient(std::string_view text) {
    text = trim_unicode_space(text);
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    if (auto v = parse_semver(text)) return v;
    // The suffix is set aside so that its dots are not counted: "1-a.b" has the core "1" and
    // becomes "1.0.0-a.b".
    size_t cut = text.find_first_of("+-");
    std::string_view core = text.substr(0, cut);
    std::string_view tail = cut == std::string_view::npos ? std::string_view() : text.substr(cut);
    size_t dots = 0;
    for (char c : core) dots += c == '.';
    std::string full(core);
    if (dots == 0)
        full += ".0.0";
    else if (dots == 1)
        full += ".0";
    else
        return std::nullopt;
    full += tail;
    // The padded text goes through the strict parser again, which refuses what padding cannot
    // mend: empty input becomes ".0.0" and yields nothing.
    return parse_semver(full);
}

}  // namespace mendrel::documents
