#pragma once
// The patterns of one kind of masking, as the automaton the masking loop
// (pattern_masking.hpp) runs at each place of a text: a look at one or two
// bytes where no pattern starts, else one walk down a radix tree of the
// patterns, so masking a long text costs about one table look per byte
// however many forms the secrets have, and a place that starts like many
// forms is compared once, not once per form. Built once from the patterns,
// read by every masking after.
//
// The pass before the decoded views walks the same patterns in a trie of
// its own (spelling_trie.hpp): it steps a byte at a time through what
// escapes make, keeping nodes under way from one escape to the next, and
// holds each pattern's decomposed forms too; this index finds the longest
// pattern that starts at one place of a text in hand, with its edges
// compared whole. Neither walk fits the other's layout, so each has its own.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel {

class PatternIndex {
public:
    struct Pattern {
        std::string text;
        uint32_t secret;      // index into the run's masks
        bool ragged = false;  // not UTF-8 (a value's Latin-1 bytes)
    };

    // A pattern for `secret`; an empty one is left out.
    void add(std::string text, uint32_t secret);
    // Builds the index from the patterns added. A pattern equal to an
    // earlier one is dropped: the first secret (in name order) keeps it.
    void build();

    bool empty() const { return patterns_.empty(); }
    // Sorted, no two equal.
    const std::vector<Pattern>& patterns() const { return patterns_; }
    // Bytes of the longest pattern.
    size_t longest() const { return longest_; }
    // The longest run of "0" in a pattern.
    size_t longest_zeros() const { return longest_zeros_; }
    // Bytes of the longest pattern that holds a space (0: none does).
    size_t longest_spaced() const { return longest_spaced_; }
    // The bytes that stand right before a space in a pattern, and right
    // after one; the last entry of each, whether a space starts a pattern
    // (or ends one).
    const std::array<bool, 257>& before_space() const { return before_space_; }
    const std::array<bool, 257>& after_space() const { return after_space_; }
    // Whether some pattern holds the byte.
    bool holds(unsigned char b) const { return wanted_[b]; }

    // The longest pattern that starts at `at`, or none. The look at one or
    // two bytes is inlined where texts are walked; the walk down the tree
    // is not.
    [[gnu::always_inline]] const Pattern* match_at(std::string_view text, size_t at) const {
        const auto c = static_cast<unsigned char>(text[at]);
        if (!starts_[c] || at + 1 >= text.size() || !pairs_.has(key(text, at)))
            return single_[c] < 0 ? nullptr : single_at(text, at);
        // Where every pattern with these two bytes has four or more, their
        // first four are asked of too.
        if (at + 4 <= text.size() && !short_pairs_.has(key(text, at)) && !quads_.has(quad(text, at)))
            return single_[c] < 0 ? nullptr : single_at(text, at);
        return walk_at(text, at);
    }

    // Whether match_at may find a pattern at `at`: false where its look at
    // the bytes there finds none, told with one branch.
    bool may_match_at(std::string_view text, size_t at) const {
        if (at + 4 > text.size()) return begins_[static_cast<unsigned char>(text[at])];
        return may_match_inside(text, at);
    }

    // may_match_at for the 64 places from `at`, as the bits of a word (the
    // lowest for `at`), told without a branch per place: the text holds
    // 67 bytes from `at` at least.
    uint64_t may_match_64(std::string_view text, size_t at) const {
        // First the places whose two bytes start a pattern (or whose byte
        // is one), one look each; then only those asked in full: few
        // places of most texts pass the first look, however many of their
        // bytes start a pattern. Where the processor tells sixteen bytes'
        // classes at once, only the places whose byte may begin a pattern
        // are looked at.
        uint64_t first = 0;
        if (classes_.usable) {
            for (uint64_t begin = classes_.may_begin_64(text.data() + at); begin != 0; begin &= begin - 1) {
                const auto j = static_cast<size_t>(std::countr_zero(begin));
                first |= uint64_t{pair_starts_.has(key(text, at + j))} << j;
            }
        } else {
            for (size_t j = 0; j < 64; ++j) first |= uint64_t{pair_starts_.has(key(text, at + j))} << j;
        }
        uint64_t may = 0;
        for (; first != 0; first &= first - 1) {
            const auto j = static_cast<size_t>(std::countr_zero(first));
            may |= uint64_t{may_match_inside(text, at + j)} << j;
        }
        return may;
    }

    // Calls `look` with each place of [begin, end) of `text` where a
    // pattern may start (may_match_at), in order: 64 places told at once
    // (a branch per place would go either way at random where the text is
    // full of bytes some pattern starts with), then those left one at a
    // time.
    template <class Look>
    void each_may_match(std::string_view text, size_t begin, size_t end, Look&& look) const {
        size_t i = begin;
        for (; i + 64 <= end && i + 67 <= text.size(); i += 64)
            for (uint64_t may = may_match_64(text, i); may != 0; may &= may - 1)
                look(i + static_cast<size_t>(std::countr_zero(may)));
        for (; i < end; ++i)
            if (begins_[static_cast<unsigned char>(text[i])] && may_match_at(text, i)) look(i);
    }

    // The secret of a pattern longer than what is left of `text` from `at`
    // that starts with all of it.
    std::optional<uint32_t> runs_off(std::string_view text, size_t at) const;

    // The end (`least` bytes or more) of a pattern, without its start, that
    // `text` starts with, the longest such: its length and its pattern's
    // secret.
    struct End {
        size_t length;
        uint32_t secret;
    };
    std::optional<End> longest_end_starting(std::string_view text, size_t least) const;

    // A set of bytes (those some pattern begins with) as classes of their
    // two halves, a byte being in where the classes of its low half and
    // its high half meet, so that sixteen bytes are told at once: the set
    // told, or one that holds it (where its halves make more than eight
    // classes, some share one).
    struct ByteClasses {
        std::array<uint8_t, 16> low{}, high{};
        bool usable = false;  // the processor has the instructions, and the set is made
        void make(const std::array<bool, 256>& bytes);
        // Whether each byte of the 64 from `p` is in the set, as the bits
        // of a word (the lowest for `p`): a bit set for each byte in it,
        // and perhaps for a few others.
        uint64_t may_begin_64(const char* p) const;
    };

private:
    // may_match_at's look where four bytes at least follow `at`: no branch.
    bool may_match_inside(std::string_view text, size_t at) const {
        const uint16_t k = key(text, at);
        return (single_[static_cast<unsigned char>(text[at])] >= 0) |
               (pairs_.has(k) & (short_pairs_.has(k) | quads_.has(quad(text, at))));
    }

    const Pattern* single_at(std::string_view text, size_t at) const;
    const Pattern* walk_at(std::string_view text, size_t at) const;

    // A node of the radix tree: the patterns `[lo, hi)` (sorted) share its
    // first `depth` bytes; the bytes of the edge into it are those of any
    // of them (`pattern_of_label`) from the parent's depth on.
    struct Node {
        uint32_t depth = 0;
        uint32_t pattern_of_label = 0;
        int32_t pattern = -1;  // the pattern that ends here
        uint32_t first_child = 0;
        uint32_t child_count = 0;
    };

    char label_byte(uint32_t node, uint32_t at) const { return patterns_[nodes_[node].pattern_of_label].text[at]; }

    // The node `child` met by a walk that started at `at` of a text and
    // stands at `j`: the node, and the bytes of the edge into it from `j`
    // on.
    struct Edge {
        const Node& node;
        const char* bytes;
        size_t length;
    };
    Edge edge(int32_t child, size_t at, size_t j) const {
        const Node& n = nodes_[static_cast<size_t>(child)];
        return Edge{n, patterns_[n.pattern_of_label].text.data() + (j - at), n.depth - (j - at)};
    }
    int32_t child_of(const Node& n, char next) const;
    void grow(uint32_t index, uint32_t depth, uint32_t lo, uint32_t hi);

    static uint16_t key(std::string_view text, size_t at) {
        return static_cast<uint16_t>(static_cast<unsigned char>(text[at]) << 8 |
                                     static_cast<unsigned char>(text[at + 1]));
    }
    // Four bytes from `at` hashed to sixteen bits.
    static uint16_t quad(std::string_view text, size_t at) {
        uint32_t v;
        std::memcpy(&v, text.data() + at, 4);
        return static_cast<uint16_t>((v * 0x9E3779B1u) >> 16);
    }

    // A set of sixteen-bit keys.
    struct KeySet {
        std::array<uint64_t, 1024> words{};
        void set(uint16_t k) { words[k >> 6] |= uint64_t{1} << (k & 63); }
        bool has(uint16_t k) const { return (words[k >> 6] >> (k & 63)) & 1; }
    };

    std::vector<Pattern> patterns_;          // sorted, no two equal
    std::array<bool, 256> wanted_{};         // the bytes the patterns hold
    size_t longest_ = 0;                     // bytes of the longest pattern
    size_t longest_zeros_ = 0;               // the longest run of "0" in a pattern
    size_t longest_spaced_ = 0;              // bytes of the longest pattern that holds a space
    std::array<bool, 257> before_space_{};   // before_space()
    std::array<bool, 257> after_space_{};    // after_space()
    std::vector<Node> nodes_;                // the root first
    std::array<int32_t, 256> root_child_{};  // the root's child for each first byte, or -1
    std::array<bool, 256> starts_{};         // some pattern of two or more bytes starts with the byte
    KeySet pairs_;                           // some such pattern starts with the two bytes
    KeySet short_pairs_;                     // a pattern of two or three bytes starts with them
    KeySet quads_;                           // the hashes of the first four bytes of the longer ones
    KeySet pair_starts_;                     // the two bytes a pattern starts with, or any two after a one-byte one
    std::array<int32_t, 256> single_{};      // the one-byte pattern of each byte, or -1
    std::array<bool, 256> begins_{};         // some pattern starts with the byte
    ByteClasses classes_;                    // begins_, told sixteen bytes at once
};

}  // namespace mendrel
