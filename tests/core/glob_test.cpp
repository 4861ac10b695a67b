/*
 * Pins down the glob compiler and matcher: which texts a pattern matches, what a compiled pattern
 * holds, and the exact wording of compile errors. One helper compiles and matches in a single
 * step, the other turns a thrown Error into text. The list compilers come last, since they put the
 * name of the failing entry in front of the same messages.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/glob.hpp"

using namespace mendrel;

namespace {

bool m(std::string_view pattern, std::string_view text) { return glob_is_match(GlobPattern::compile(pattern), text); }

// When nothing is thrown it returns a marker, so a pattern accepted by mistake fails the
// comparison with "(compiled)" in the output.
std::string compile_error(std::string_view pattern) {
    try {
        GlobPattern::compile(pattern);
    } catch (const Error& e) {
        return e.display();
    }
    return "(compiled)";
}

}  // namespace

// A `]` straight after `[` or `[!` is literal, as is a `-` at either end of a class. Only `!`
// negates, so `[^a]` matches "^". `[--/]` runs from 0x2D to 0x2F: "." (0x2E) is in, "0" (0x30) is
// out. `?` takes one code point, so it covers all three bytes of "日".
TEST(Glob, Matching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*.b", "a.b", true},        {"*.b", "x.y.b", true},      {"*.b", ".b", true},        {"*.b", "b", false},
        {"a**b", "ab", true},        {"a**b", "axb", true},       {"a**b", "axxb", true},     {"a**b", "axxc", false},
        {"file?.txt", "file1.txt", true}, {"file?.txt", "file.txt", false}, {"file?.txt", "file12.txt", false},
        {"[a-c]x", "bx", true},      {"[a-c]x", "dx", false},     {"[!a-c]x", "dx", true},    {"[!a-c]x", "bx", false},
        {"[]a]", "]", true},         {"[]a]", "a", true},         {"[]a]", "b", false},       {"[!]]", "x", true},
        {"[!]]", "]", false},        {"[a-]", "a", true},         {"[a-]", "-", true},        {"[-a]", "-", true},
        {"[-a]", "a", true},         {"[--/]", ".", true},        {"[--/]", "0", false},      {"\\*", "*", true},
        {"\\*", "a", false},         {"ABC", "abc", false},       {"", "", true},             {"", "a", false},
        {"*", "", true},             {"*", "anything/at.all", true}, {"é?", "éx", true},     {"é?", "é日", true},
        {"é?", "é", false},          {"?", "日", true},           {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false},
        {"[^a]", "^", true},         {"[\\]]", "]", true},        {"*a", "bbbbbbbbba", true}, {"**", "x", true},
    };
    for (const auto& c : cases) EXPECT_EQ(m(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(Glob, CompiledElements) {
    auto g = GlobPattern::compile("a**b");
    // The run of two stars becomes one token: `a`, star, `b`.
    EXPECT_EQ(g.tokens.size(), 3u);
    EXPECT_EQ(g.source, "a**b");
    auto r = GlobPattern::compile("[--/]");
    ASSERT_EQ(r.tokens.size(), 1u);
    EXPECT_EQ(r.tokens[0].ranges, (std::vector<std::pair<char32_t, char32_t>>{{'-', '/'}}));
    EXPECT_TRUE(GlobPattern::compile("").tokens.empty());
}

TEST(Glob, CompileErrors) {
    EXPECT_EQ(compile_error("[z-a]"), "reversed range z-a");
    EXPECT_EQ(compile_error("[abc"), "unterminated [");
    EXPECT_EQ(compile_error("["), "unterminated [");
    EXPECT_EQ(compile_error("[!"), "unterminated [");
    EXPECT_EQ(compile_error("ab\\"), "trailing backslash");
    // A pattern ending in a backslash gets this message even inside an open class, ahead of
    // "unterminated [".
    EXPECT_EQ(compile_error("[a\\"), "trailing backslash");
    EXPECT_EQ(compile_error("[a-\\"), "trailing backslash");
}

TEST(Glob, Lists) {
    try {
        compile_globs({"ok*", "[z-a]"});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "glob \"[z-a]\": reversed range z-a");
    }
    auto products = compile_product_patterns("Office", {"ABC*"});
    // Product patterns given in capitals match lower-case text, unlike a plain compile, where
    // "ABC" does not match "abc".
    EXPECT_TRUE(glob_is_match(products[0], "abcdef"));
    try {
        compile_product_patterns("Off\"ice", {"ok", "X[b"});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "product \"Off\\\"ice\": pattern \"X[b\": unterminated [");
    }
    // The second half of the pair is trimmed, lower-cased and stripped of every leading `*.`. The
    // pattern itself is only lower-cased: its spaces stay, so the text below needs them too.
    auto domains = compile_web_domains({"  *.*.Alpha.Beta "});
    ASSERT_EQ(domains.size(), 1u);
    EXPECT_EQ(domains[0].second, "alpha.beta");
    EXPECT_EQ(domains[0].first.source, "  *.*.alpha.beta ");
    EXPECT_TRUE(glob_is_match(domains[0].first, "  x.y.alpha.beta "));
    try {
        compile_web_domains({"A\\"});
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.display(), "domain \"A\\\\\": trailing backslash");
    }
}
