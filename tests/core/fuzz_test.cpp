// Random patterns must never crash or hang the glob compiler and matcher.
// Seeds are fixed, so failures reproduce.

#include <random>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/glob.hpp"

using namespace mendrel;

namespace {

std::string pieces(std::mt19937& rng, const std::vector<std::string>& vocab, size_t max_len) {
    std::string out;
    size_t n = rng() % max_len;
    for (size_t i = 0; i < n; ++i) out += vocab[rng() % vocab.size()];
    return out;
}

}  // namespace

TEST(Fuzz, Glob) {
    const std::vector<std::string> vocab = {"*", "?", "[", "]", "!", "-", "\\", "a", "b", ".", "é", "日", "\xff", "^"};
    std::mt19937 rng(1234);
    size_t compiled = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string pattern = pieces(rng, vocab, 20);
        try {
            GlobPattern g = GlobPattern::compile(pattern);
            ++compiled;
            for (int k = 0; k < 4; ++k) (void)glob_is_match(g, pieces(rng, vocab, 30));
        } catch (const Error& e) {
            EXPECT_FALSE(e.display().empty());
        }
    }
    EXPECT_GT(compiled, 0u);
    // Many stars against a long text that does not match stays fast (no exponential backtracking).
    GlobPattern stars = GlobPattern::compile(std::string(50, '*') + std::string(50, 'a') + "b");
    EXPECT_FALSE(glob_is_match(stars, std::string(5000, 'a')));
}
