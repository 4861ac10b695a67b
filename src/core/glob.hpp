#pragma once
// Wildcard patterns matched against whole texts, character by character:
// `*` any run, `?` one character, `[a-z]` / `[!a-z]` classes, backslash escapes.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace mendrel {

struct GlobToken {
    enum class Kind { Literal, AnyChar, AnyRun, Class };
    Kind kind = Kind::Literal;
    char32_t ch = 0;                                    // Literal
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class
    bool negated = false;                               // Class

    friend bool operator==(const GlobToken&, const GlobToken&) = default;
};

struct GlobPattern {
    std::string source;
    std::vector<GlobToken> tokens;

    // Throws mendrel::Error with the compile message.
    static GlobPattern compile(std::string_view pattern);
    friend bool operator==(const GlobPattern&, const GlobPattern&) = default;
};

bool glob_is_match(const GlobPattern& pattern, std::string_view text);

// Errors are "glob {quoted pattern}: {message}".
std::vector<GlobPattern> compile_globs(const std::vector<std::string>& patterns);

// Usage products: patterns lowered in ASCII; errors
// "product {quoted name}: pattern {quoted pattern}: {message}".
std::vector<GlobPattern> compile_product_patterns(std::string_view product, const std::vector<std::string>& patterns);

// Web domains: each pattern lowered in ASCII, with its base domain (trimmed,
// leading "*." removed, lowered); errors "domain {quoted}: {message}".
std::vector<std::pair<GlobPattern, std::string>> compile_web_domains(const std::vector<std::string>& domains);
// A web domain's base name: trimmed, every leading "*." removed, lowered.
std::string web_domain_name(std::string_view domain);

}  // namespace mendrel
