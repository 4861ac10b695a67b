#include "runner/mask/views_decoded.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace mendrel {
namespace {

// The hash a view is skipped by when one given before has it: each way of
// reading it tells apart the texts a page could write to make two views
// alike. Every length from 0 to 200 (every tail, every lane's last block),
// each of them with one bit changed at every byte, with a zero byte more,
// with two of its sixteen-byte blocks swapped, and with one difference
// written into the last blocks of two lanes at once (which a fold of the
// lanes by exclusive or would cancel); all of them apart from one another,
// and the same bytes elsewhere in memory of the same hash.
TEST(ViewHash, TellsApartEveryTextAPageCouldWriteAlike) {
    std::vector<bool> ways{false};
    if (view_hash_aes_usable()) ways.push_back(true);
    for (const bool aes : ways) {
        SCOPED_TRACE(aes ? "AES rounds" : "lanes");
        std::mt19937 rng(11);
        std::unordered_map<uint64_t, std::string> seen;
        auto hash_apart = [&](const std::string& text) {
            const uint64_t h = view_bytes_hash(text, aes);
            const auto [at, fresh] = seen.emplace(h, text);
            EXPECT_TRUE(fresh || at->second == text) << "two texts of one hash, of " << text.size() << " bytes";
        };
        for (size_t n = 0; n <= 200; ++n) {
            std::string text(n, '\0');
            for (char& c : text) c = static_cast<char>(rng());
            hash_apart(text);
            hash_apart(std::string(n, '\0'));
            hash_apart(text + '\0');
            // The same bytes one place further into a buffer of their own.
            const std::string moved = "x" + text;
            EXPECT_EQ(view_bytes_hash(std::string_view(moved).substr(1), aes), view_bytes_hash(text, aes));
            for (size_t i = 0; i < n; ++i)
                for (const unsigned char bit : {0x01, 0x80}) {
                    std::string changed = text;
                    changed[i] = static_cast<char>(changed[i] ^ bit);
                    hash_apart(changed);
                }
            for (size_t a = 0; a + 32 <= n; a += 16) {
                std::string swapped = text;
                std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(a),
                                 swapped.begin() + static_cast<std::ptrdiff_t>(a + 16),
                                 swapped.begin() + static_cast<std::ptrdiff_t>(a + 16));
                if (swapped != text) hash_apart(swapped);
            }
            if (n >= 64) {
                // The same difference in the last 64-byte round's first two
                // blocks, and in its first and last.
                const size_t round = (n / 64 - 1) * 64;
                for (const size_t other : {size_t{16}, size_t{48}}) {
                    std::string both = text;
                    both[round + 3] = static_cast<char>(both[round + 3] ^ 0x5A);
                    both[round + other + 3] = static_cast<char>(both[round + other + 3] ^ 0x5A);
                    hash_apart(both);
                }
            }
        }
    }
}

}  // namespace
}  // namespace mendrel
