/*
 * Reads single versions and comma-separated version requirements by consuming a view from the
 * front. The helpers take the remaining text by reference and cut off what they accept, so the
 * order of their calls is the grammar. A Pos travels along to name the part being read in error
 * messages. Failures are thrown as Error, so a caller gets a complete result or none.
 */
#include "spec/semver.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/utf8.hpp"

namespace mendrel::spec {

namespace {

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

// NUL gets its own text here and does not reach quote_char.
std::string char_text(char32_t c) { return c == 0 ? std::string("'\\0'") : quote_char(c); }

// Gives U+FFFD when the bytes do not decode, so that an error message can still be built for
// malformed UTF-8.
char32_t first_char(std::string_view s) {
    size_t i = 0;
    auto c = utf8::decode(s, i);
    return c ? *c : 0xFFFD;
}

[[noreturn]] void unexpected_char(Pos p, std::string_view rest) {
    throw Error(fmt::format("unexpected character {} while parsing {}", char_text(first_char(rest)), pos_text(p)));
}

// Drops leading spaces only; tabs and newlines stay and are reported as unexpected characters by
// whichever step meets them.
std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    return s;
}

// Reads one decimal number and removes it from `s`. No digits is an error, worded differently for
// a wrong character and for the end of the text.
uint64_t numeric(std::string_view& s, Pos p) {
    size_t len = 0;
    uint64_t value = 0;
    while (len < s.size() && s[len] >= '0' && s[len] <= '9') {
        // A zero value after at least one digit means the first digit was 0, so "0" passes while
        // "01" and "00" are refused.
        if (value == 0 && len > 0) throw Error(fmt::format("invalid leading zero in {}", pos_text(p)));
        uint64_t d = static_cast<uint64_t>(s[len] - '0');
        // Tested before multiplying, because the unsigned product would wrap silently. With
        // 1844674407370955161 read so far, a next digit 5 gives exactly UINT64_MAX and passes; for
        // 6 the limit drops to 1844674407370955160 and it throws.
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
    // `acc` counts the bytes of finished segments with their dots, `seg` those of the current
    // segment. For "rc.1" they are 3 and 1 when the end is reached.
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
                // Nothing readable at the very start gives an empty text, which the callers turn
                // into an error. An empty segment next to a dot, as in ".a", "a..b" or "a.",
                // throws here.
                if (acc == 0 && !dot) return {};
                throw Error(fmt::format("empty identifier segment in {}", pos_text(p)));
            }
            // Only all-digit pre-release segments are held to this: "01" fails, while "0", "0a"
            // and build metadata "001" pass.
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

// Reads one comparator and the spaces after it, leaving `s` at a comma, at the end or at text that
// does not belong. `pos` reports the last part reached, which the caller needs for its own
// message. On a throw `s` may already be partly consumed.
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
    // Equal lengths mean no operator was written. This must be taken before the spaces are
    // trimmed, or " 1" after a trim would look like an explicit operator.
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
            // A wildcard changes only an implied operator: "1.*" becomes Wildcard with no minor,
            // while ">1.*" stays Greater with no minor.
            if (default_op) op = Op::Wildcard;
        } else {
            c.minor = numeric(s, pos);
        }
    }
    if (!s.empty() && s[0] == '.') {
        s.remove_prefix(1);
        pos = Pos::Patch;
        if (wildcard(s)) {
            if (default_op) op = Op::Wildcard;
        } else if (has_wildcard) {
            // After a wildcard minor the patch may only be a wildcard too: "1.*.*" is accepted,
            // "1.*.3" is not.
            throw Error("unexpected character after wildcard in version req");
        } else {
            c.patch = numeric(s, pos);
        }
    }
    // Needs a full three-part version. In "1.2-beta" the "-beta" is left unread, and the caller
    // then complains about a missing comma.
    if (c.patch && !s.empty() && s[0] == '-') {
        pos = Pos::Pre;
        s.remove_prefix(1);
        c.pre = identifier(s, pos);
        if (c.pre.empty()) throw Error(fmt::format("empty identifier segment in {}", pos_text(pos)));
    }
    if (c.patch && !s.empty() && s[0] == '+') {
        pos = Pos::Build;
        s.remove_prefix(1);
        // Build metadata is checked for form and then dropped, since a comparator has no field for
        // it.
        if (identifier(s, pos).empty()) throw Error(fmt::format("empty identifier segment in {}", pos_text(pos)));
    }
    s = trim_blanks(s);
    c.op = op;
    return c;
}

void expect_dot(std::string_view& s, Pos p) {
    if (s.empty()) throw Error(fmt::format("unexpected end of input while parsing {}", pos_text(p)));
    if (s[0] != '.') unexpected_char(p, s);
    s.remove_prefix(1);
}

}  // namespace

// Demands all three numbers and trims nothing, so "1.2" and " 1.2.3" both fail. Pre-release must
// come before build metadata, because "+" ends the pre-release text but a "-" after "+" is part of
// the build text.
Version parse_version(std::string_view text) {
    if (text.empty()) throw Error("empty string, expected a semver version");
    std::string_view s = text;
    Version v;
    v.major = numeric(s, Pos::Major);
    expect_dot(s, Pos::Major);
    v.minor = numeric(s, Pos::Minor);
    expect_dot(s, Pos::Minor);
    v.patch = numeric(s, Pos::Patch);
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
        // Works on a copy, so `s` is untouched when the text does not start with a wildcard. A
        // lone "*", "x" or "X" returns no comparators, which stands for every version.
        std::string_view rest = s;
        if (auto ch = wildcard(rest)) {
            rest = trim_blanks(rest);
            if (rest.empty()) return {};
            if (rest[0] == ',')
                throw Error(fmt::format("wildcard req ({}) must be the only comparator in the version req", *ch));
            throw Error("unexpected character after wildcard in version req");
        }
    }
    VersionReq req;
    while (true) {
        // Kept because comparator() may have moved `s` by the time it throws, and the handler has
        // to look at where the comparator began.
        std::string_view before = s;
        Pos pos = Pos::Major;
        VersionComparator c;
        try {
            c = comparator(s, pos);
        } catch (Error& e) {
            std::string_view rest = before;
            // In ">=1, *" the number reader fails on "*" with a general message; this replaces it
            // with one about the wildcard. Other failures, such as "*.2" in that place, are
            // rethrown unchanged.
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
        // A trailing comma is an error: "1.2," leaves an empty text, and the next round fails for
        // lack of a major number.
        s = trim_blanks(s.substr(1));
        // Checked only once a comma has been read, so 32 comparators are accepted and a comma
        // after the 32nd throws.
        if (req.comparators.size() == kMaxComparators) throw Error("excessive number of version comparators");
    }
}

}  // namespace mendrel::spec
