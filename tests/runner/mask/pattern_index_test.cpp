#include "runner/mask/pattern_index.hpp"

#include <algorithm>
#include <array>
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

// The classes of the bytes patterns begin with, told sixteen bytes at a
// time: every byte of the set is told in, wherever it stands among the 64;
// and no other where the halves of its bytes make eight classes or fewer
// (the letters and digits of secrets). Past eight, classes are shared, and
// a few other bytes are told in too. Sets of every size, and ones whose
// high halves each go with other low halves.
TEST(PatternIndexWalk, ByteClassesTellEveryByteOfTheirSet) {
    std::mt19937 rng(11);
    std::vector<std::array<bool, 256>> sets;
    auto of = [](std::string_view bytes) {
        std::array<bool, 256> set{};
        for (unsigned char b : bytes) set[b] = true;
        return set;
    };
    sets.push_back({});
    sets.push_back(of("x"));
    sets.push_back(of("abcdefghijklmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789%=&\\"));
    sets.push_back(of("\x01\x12!2CTev\x87\x98\xA9\xBA\xCB\xDC\xED\xFE"));  // sixteen classes
    std::array<bool, 256> all;
    all.fill(true);
    sets.push_back(all);
    for (int i = 0; i < 40; ++i) {
        std::array<bool, 256> set{};
        const unsigned density = 1 + rng() % 64;
        for (size_t b = 0; b < 256; ++b) set[b] = rng() % 256 < density;
        sets.push_back(set);
    }
    for (size_t s = 0; s < sets.size(); ++s) {
        const auto& set = sets[s];
        PatternIndex::ByteClasses classes;
        classes.make(set);
        std::array<uint16_t, 16> lows{};
        for (size_t b = 0; b < 256; ++b)
            if (set[b]) lows[b >> 4] |= static_cast<uint16_t>(1u << (b & 15));
        std::vector<uint16_t> distinct;
        for (uint16_t l : lows)
            if (l != 0 && std::find(distinct.begin(), distinct.end(), l) == distinct.end()) distinct.push_back(l);
        const bool exact = distinct.size() <= 8;
        // Each byte at every place of the 64.
        for (size_t b = 0; b < 256; ++b) {
            std::string block(64, '\0');
            for (char& c : block) c = static_cast<char>(rng() % 256);
            const size_t at = rng() % 64;
            block[at] = static_cast<char>(b);
            const bool told = (classes.may_begin_64(block.data()) >> at) & 1;
            if (set[b]) {
                ASSERT_TRUE(told) << "set " << s << " byte " << b;
            }
            if (exact) {
                ASSERT_EQ(told, set[b]) << "set " << s << " byte " << b;
            }
        }
    }
}

}  // namespace
}  // namespace mendrel
