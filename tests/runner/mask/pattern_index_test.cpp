#include "runner/mask/pattern_index.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mendrel {
namespace {

// The walks tell 64 places at once whether a pattern may start there: for
// each of them, what the look at one place tells, so that no place where a
// pattern starts is passed over; and the walk of a stretch, to its last
// place, tells the same. Patterns of one byte, of two or three, and of four
// and more, alone and mixed; texts of the bytes they start with, so that
// most places share a pattern's first byte or two.
TEST(PatternIndexWalk, SixtyFourPlacesAtOnceTellWhatEachPlaceTells) {
    const std::vector<std::vector<std::string>> sets = {
        {"Q"},
        {"ab", "abc"},
        {"abcd", "abce", "xyzw"},
        {"Q", "ab", "abcdef", "%41b", "\xC3\xA9t\xC3\xA9"},
        {"&#81;", "&amp;Q", "=51", "\\x51"},
    };
    const std::string alphabet = "abcdefQxyzw%&=#;\\51\xC3\xA9t ";
    std::mt19937 rng(7);
    for (size_t s = 0; s < sets.size(); ++s) {
        PatternIndex index;
        for (const std::string& p : sets[s]) index.add(p, 0);
        index.build();
        for (int round = 0; round < 40; ++round) {
            std::string text;
            while (text.size() < 64 * 6 + 67) text += alphabet[rng() % alphabet.size()];
            // Each pattern at places of every remainder of 64.
            for (const std::string& p : sets[s]) {
                const size_t at = rng() % (text.size() - p.size());
                text.replace(at, p.size(), p);
            }
            for (size_t at = 0; at + 67 <= text.size(); at += 1 + rng() % 64) {
                const uint64_t may = index.may_match_64(text, at);
                for (size_t j = 0; j < 64; ++j) {
                    const bool one = index.may_match_at(text, at + j);
                    ASSERT_EQ((may >> j) & 1, uint64_t{one}) << "set " << s << " at " << at + j;
                    if (index.match_at(text, at + j)) {
                        ASSERT_TRUE(one) << "set " << s << " at " << at + j;
                    }
                }
            }
            // The walk of a stretch, its ends anywhere (up to the text's
            // end, where fewer than 67 bytes are left): each place the look
            // at one place tells, in order, and no other.
            const size_t begin = rng() % text.size();
            const size_t end = begin + rng() % (text.size() - begin + 1);
            std::vector<size_t> walked, told;
            index.each_may_match(text, begin, end, [&](size_t i) { walked.push_back(i); });
            for (size_t i = begin; i < end; ++i)
                if (index.may_match_at(text, i)) told.push_back(i);
            ASSERT_EQ(walked, told) << "set " << s << " from " << begin << " to " << end;
        }
    }
}

}  // namespace
}  // namespace mendrel
