/*
 * Compiles wildcard patterns into token lists and matches whole texts against them. Pattern and
 * text are both split into code points first, so one token or class member stands for a character,
 * not a byte. Compiling throws a bare message, and the list compilers catch it to add which
 * pattern, product or domain it came from; the first bad entry ends the whole list. Matching
 * compares code points exactly, so case is ignored only as far as the callers lower both sides.
 */
#include "core/glob.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/quote.hpp"
#include "core/utf8.hpp"

namespace mendrel {

namespace {

// Characters of a text; invalid bytes stand as U+FFFD so matching never fails.
std::vector<char32_t> chars_of(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto c = utf8::decode(text, i);
        if (!c) {
            ++i;
            out.push_back(0xFFFD);
        } else {
            out.push_back(*c);
        }
    }
    return out;
}

std::string char_text(char32_t c) {
    std::string s;
    utf8::append(s, c);
    return s;
}

}  // namespace

GlobPattern GlobPattern::compile(std::string_view pattern) {
    GlobPattern g;
    g.source = std::string(pattern);
    std::vector<char32_t> cs = chars_of(pattern);
    size_t i = 0;
    const size_t n = cs.size();
    while (i < n) {
        char32_t c = cs[i++];
        if (c == '*') {
            // Neighbouring stars collapse into one token, so "a**b" compiles to the same tokens as
            // "a*b".
            if (g.tokens.empty() || g.tokens.back().kind != GlobToken::Kind::AnyRun)
                g.tokens.push_back({GlobToken::Kind::AnyRun});
        } else if (c == '?') {
            g.tokens.push_back({GlobToken::Kind::AnyChar});
        } else if (c == '\\') {
            // The character after a backslash is taken literally whatever it is, so "\*" matches a
            // star.
            if (i >= n) throw Error("trailing backslash");
            g.tokens.push_back({GlobToken::Kind::Literal, cs[i++]});
        } else if (c == '[') {
            GlobToken t{GlobToken::Kind::Class};
            // Only "!" negates; a "^" here is an ordinary member.
            if (i < n && cs[i] == '!') {
                t.negated = true;
                ++i;
            }
            // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a", while "[]"
            // is unterminated.
            bool first = true;
            while (true) {
                if (i >= n) throw Error("unterminated [");
                char32_t m = cs[i];
                if (m == ']' && !first) {
                    ++i;
                    break;
                }
                first = false;
                ++i;
                if (m == '\\') {
                    if (i >= n) throw Error("trailing backslash");
                    m = cs[i++];
                }
                // A "-" makes a range only when something other than "]" follows, so "[a-]" holds
                // "a" and "-". A single member is stored as a range from itself to itself, which
                // leaves the matcher one case to test.
                if (i + 1 < n && cs[i] == '-' && cs[i + 1] != ']') {
                    i += 1;
                    char32_t hi = cs[i++];
                    if (hi == '\\') {
                        if (i >= n) throw Error("trailing backslash");
                        hi = cs[i++];
                    }
                    // Both ends have had their escapes resolved by now, and equal ends are
                    // allowed.
                    if (hi < m) throw Error(fmt::format("reversed range {}-{}", char_text(m), char_text(hi)));
                    t.ranges.emplace_back(m, hi);
                } else {
                    t.ranges.emplace_back(m, m);
                }
            }
            g.tokens.push_back(std::move(t));
        } else {
            g.tokens.push_back({GlobToken::Kind::Literal, c});
        }
    }
    return g;
}

bool glob_is_match(const GlobPattern& pattern, std::string_view text) {
    const auto& toks = pattern.tokens;
    std::vector<char32_t> cs = chars_of(text);
    size_t t = 0, c = 0;
    // The last star seen and the text position where its run currently ends; SIZE_MAX means no
    // star yet. Remembering just the last one is enough, because a longer run for an earlier star
    // could not help where the later star can take up the same characters.
    size_t star = SIZE_MAX, star_c = 0;
    while (c < cs.size()) {
        if (t < toks.size()) {
            const GlobToken& tok = toks[t];
            if (tok.kind == GlobToken::Kind::AnyRun) {
                // The star first matches nothing, and its run grows only when a later token fails.
                star = t;
                star_c = c;
                ++t;
                continue;
            }
            bool ok = false;
            switch (tok.kind) {
            case GlobToken::Kind::AnyChar: ok = true; break;
            case GlobToken::Kind::Literal: ok = tok.ch == cs[c]; break;
            case GlobToken::Kind::Class: {
                bool in = false;
                for (auto [lo, hi] : tok.ranges)
                    if (cs[c] >= lo && cs[c] <= hi) {
                        in = true;
                        break;
                    }
                ok = in != tok.negated;
                break;
            }
            default: break;
            }
            if (ok) {
                ++t;
                ++c;
                continue;
            }
        }
        // Reached on a mismatch and also when the tokens run out before the text. The star takes
        // one more character and the tokens after it start again: "*ab" on "aab" fails at the
        // second "a" with an empty run, then matches with a run of one.
        if (star == SIZE_MAX) return false;
        ++star_c;
        c = star_c;
        t = star + 1;
    }
    while (t < toks.size() && toks[t].kind == GlobToken::Kind::AnyRun) ++t;
    // The text is used up, so only stars may be left over: "a*" matches "a", and an empty pattern
    // matches only an empty text.
    return t == toks.size();
}

std::vector<GlobPattern> compile_globs(const std::vector<std::string>& patterns) {
    std::vector<GlobPattern> out;
    for (const auto& p : patterns) {
        try {
            out.push_back(GlobPattern::compile(p));
        } catch (const Error& e) {
            // root() is the bare compile message, so the text reads as one prefix and one reason.
            throw Error(fmt::format("glob {}: {}", quote_text(p), e.root()));
        }
    }
    return out;
}

std::vector<GlobPattern> compile_product_patterns(std::string_view product, const std::vector<std::string>& patterns) {
    std::vector<GlobPattern> out;
    for (const auto& p : patterns) {
        try {
            // The compiled source is the lowered text too, while the error below quotes the
            // pattern as it was written.
            out.push_back(GlobPattern::compile(ascii_lower(p)));
        } catch (const Error& e) {
            throw Error(fmt::format("product {}: pattern {}: {}", quote_text(product), quote_text(p), e.root()));
        }
    }
    return out;
}

std::vector<std::pair<GlobPattern, std::string>> compile_web_domains(const std::vector<std::string>& domains) {
    std::vector<std::pair<GlobPattern, std::string>> out;
    for (const auto& d : domains) {
        GlobPattern g;
        try {
            g = GlobPattern::compile(ascii_lower(d));
        } catch (const Error& e) {
            throw Error(fmt::format("domain {}: {}", quote_text(d), e.root()));
        }
        // The pattern keeps its "*." and the name drops it: "*.Shop.test" gives the pattern
        // "*.shop.test" with the name "shop.test".
        out.emplace_back(std::move(g), web_domain_name(d));
    }
    return out;
}

std::string web_domain_name(std::string_view domain) {
    // Trimming comes first, since a leading space would hide the "*." from the loop. "*.*.a.test"
    // becomes "a.test".
    std::string_view base = trim_unicode_space(domain);
    while (base.substr(0, 2) == "*.") base.remove_prefix(2);
    return ascii_lower(base);
}

}  // namespace mendrel
