// The pattern index: its build from the patterns (sorted, the radix tree
// laid out with each node's children side by side, the tables of first
// bytes) and the walks down the tree that the inlined looks hand on to.

#include "runner/mask/pattern_index.hpp"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
// Only this build has the shuffle version of may_begin_64; elsewhere the plain loop further down
// takes its place.
#define MENDREL_BYTE_CLASSES 1
#endif

#include "core/utf8.hpp"

namespace mendrel {

namespace {

// Whether [begin, end) of the text starts or ends inside a UTF-8
// character: a pattern that is not UTF-8 found there is part of a
// character, not the bytes it stands for ("\xE4" in "\xE4\xB8\xAD").
bool splits_char(std::string_view text, size_t begin, size_t end) {
    // True when `at` falls on a continuation byte of a character that decodes and reaches past it.
    // In "\xE4\xB8\xAD" place 1 finds the lead at 0, and the decode ends at 3, so it is inside. A
    // stray continuation byte with no such lead is not, and neither end of the text ever is.
    auto inside = [&](size_t at) {
        if (at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return false;
        for (size_t lead = at; lead-- > 0 && at - lead <= 3;) {
            if ((static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) continue;
            size_t pos = lead;
            return utf8::decode(text, pos) && pos > at;
        }
        return false;
    };
    return inside(begin) || inside(end);
}

}  // namespace

// Turns a set of bytes into two 16-entry tables with one bit per class: a byte may be in the set
// when low[b & 15] and high[b >> 4] share a bit. For '0' (0x30) and 'A' (0x41), high[3] and low[0]
// get bit 0, high[4] and low[1] get bit 1, so 0x31 shares none and is out.
void PatternIndex::ByteClasses::make(const std::array<bool, 256>& bytes) {
    low.fill(0);
    high.fill(0);
    // The low halves each high half goes with; high halves that go with
    // the same ones share a class, and past eight the last class takes in
    // the rest.
    std::array<uint16_t, 16> lows{};
    for (size_t b = 0; b < 256; ++b)
        if (bytes[b]) lows[b >> 4] |= static_cast<uint16_t>(1u << (b & 15));
    std::vector<uint16_t> classes;
    for (size_t h = 0; h < 16; ++h) {
        if (lows[h] == 0) continue;
        size_t c = static_cast<size_t>(std::find(classes.begin(), classes.end(), lows[h]) - classes.begin());
        if (c == classes.size()) {
            if (classes.size() < 8) {
                classes.push_back(lows[h]);
            } else {
                // Merging widens the class: a byte outside the set may then be let through, but
                // none inside it is lost. A hit is therefore only a maybe.
                c = 7;
                classes[7] |= lows[h];
            }
        }
        high[h] = static_cast<uint8_t>(1u << c);
    }
    // Filled last, since the eighth class can still grow until every high half is placed.
    for (size_t c = 0; c < classes.size(); ++c)
        for (size_t l = 0; l < 16; ++l)
            if (classes[c] >> l & 1) low[l] |= static_cast<uint8_t>(1u << c);
#if defined(MENDREL_BYTE_CLASSES)
    __builtin_cpu_init();
    usable = __builtin_cpu_supports("ssse3");
#endif
}

#if defined(MENDREL_BYTE_CLASSES)
// Reads all 64 bytes from `p`, at any alignment, and sets bit k of the result for p[k]. It runs
// SSSE3 instructions, so it may be called only on a processor that has them.
__attribute__((target("ssse3"))) uint64_t PatternIndex::ByteClasses::may_begin_64(const char* p) const {
    const __m128i lows = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low.data()));
    const __m128i highs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.data()));
    const __m128i half = _mm_set1_epi8(0x0F);
    uint64_t in = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // The shuffle gives zero for an index whose top bit is set, so without the mask every byte
        // from 0x80 up would drop out.
        const __m128i l = _mm_shuffle_epi8(lows, _mm_and_si128(v, half));
        // The shift works on 16-bit lanes and drags in bits of the neighbouring byte; the mask
        // removes them.
        const __m128i h = _mm_shuffle_epi8(highs, _mm_and_si128(_mm_srli_epi16(v, 4), half));
        const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(l, h), _mm_setzero_si128());
        in |= uint64_t{static_cast<uint16_t>(~_mm_movemask_epi8(none))} << (16 * k);
    }
    return in;
}
#else
uint64_t PatternIndex::ByteClasses::may_begin_64(const char* p) const {
    uint64_t in = 0;
    for (size_t j = 0; j < 64; ++j) {
        const auto b = static_cast<unsigned char>(p[j]);
        in |= uint64_t{(low[b & 15] & high[b >> 4]) != 0} << j;
    }
    return in;
}
#endif

void PatternIndex::add(std::string text, uint32_t secret) {
    if (text.empty()) return;
    // Taken before the text is moved from in the next line.
    const bool ragged = !utf8::valid(text);
    patterns_.push_back(Pattern{std::move(text), secret, ragged});
}

void PatternIndex::build() {
    // The sort is stable, so when two secrets share a text the one added first keeps it. grow()
    // relies on both the order and the absence of duplicates.
    std::stable_sort(patterns_.begin(), patterns_.end(),
                     [](const Pattern& a, const Pattern& b) { return a.text < b.text; });
    patterns_.erase(std::unique(patterns_.begin(), patterns_.end(),
                                [](const Pattern& a, const Pattern& b) { return a.text == b.text; }),
                    patterns_.end());
    single_.fill(-1);
    pair_starts_ = KeySet{};
    for (size_t i = 0; i < patterns_.size(); ++i) {
        const std::string& t = patterns_[i].text;
        const auto first = static_cast<unsigned char>(t[0]);
        if (t.size() == 1) {
            single_[first] = static_cast<int32_t>(i);
            // A one-byte pattern matches whatever follows it, so every pair it begins counts as a
            // start. `pairs_` leaves it out and speaks only for patterns of two bytes or more.
            for (unsigned second = 0; second < 256; ++second) pair_starts_.set(static_cast<uint16_t>(first << 8 | second));
            continue;
        }
        starts_[first] = true;
        const uint16_t k = key(t, 0);
        pairs_.set(k);
        pair_starts_.set(k);
        if (t.size() < 4)
            short_pairs_.set(k);
        else
            quads_.set(quad(t, 0));
    }
    for (size_t b = 0; b < 256; ++b) begins_[b] = starts_[b] || single_[b] >= 0;
    classes_.make(begins_);
    longest_ = longest_zeros_ = longest_spaced_ = 0;
    wanted_.fill(false);
    before_space_.fill(false);
    after_space_.fill(false);
    for (const auto& p : patterns_) {
        longest_ = std::max(longest_, p.text.size());
        // Slot 256 stands for the pattern's own edge: "a b" marks 'a' before and 'b' after, while
        // " x" marks 256 before.
        for (size_t at = p.text.find(' '); at != std::string::npos; at = p.text.find(' ', at + 1)) {
            longest_spaced_ = std::max(longest_spaced_, p.text.size());
            before_space_[at == 0 ? 256 : static_cast<unsigned char>(p.text[at - 1])] = true;
            after_space_[at + 1 == p.text.size() ? 256 : static_cast<unsigned char>(p.text[at + 1])] = true;
        }
        size_t zeros = 0;
        for (unsigned char b : p.text) {
            wanted_[b] = true;
            zeros = b == '0' ? zeros + 1 : 0;
            longest_zeros_ = std::max(longest_zeros_, zeros);
        }
    }
    nodes_.clear();
    nodes_.push_back(Node{});
    // grow() reads patterns_[lo] at once, so it needs a range that isn't empty.
    if (!patterns_.empty()) grow(0, 0, 0, static_cast<uint32_t>(patterns_.size()));
    root_child_.fill(-1);
    const Node& root = nodes_[0];
    for (uint32_t c = root.first_child; c < root.first_child + root.child_count; ++c)
        root_child_[static_cast<unsigned char>(label_byte(c, 0))] = static_cast<int32_t>(c);
}

// The caller must know that single_ holds a pattern for this byte; -1 would index far outside
// patterns_.
[[gnu::noinline]] const PatternIndex::Pattern* PatternIndex::single_at(std::string_view text, size_t at) const {
    const Pattern& p = patterns_[static_cast<size_t>(single_[static_cast<unsigned char>(text[at])])];
    return p.ragged && splits_char(text, at, at + 1) ? nullptr : &p;
}

// Follows the edges as far as the text agrees and remembers the last pattern passed. With "ab" and
// "abcd", the text "abcx" fails on the edge "cd" and still gives "ab".
[[gnu::noinline]] const PatternIndex::Pattern* PatternIndex::walk_at(std::string_view text, size_t at) const {
    const auto c = static_cast<unsigned char>(text[at]);
    int32_t best = -1;
    int32_t child = root_child_[c];
    size_t j = at;
    while (child >= 0) {
        const Edge e = edge(child, at, j);
        if (e.length > text.size() - j || std::memcmp(text.data() + j, e.bytes, e.length) != 0) break;
        j += e.length;
        // A pattern that splits a character is passed over, but the walk goes on, since a longer
        // one may end on a boundary.
        if (e.node.pattern >= 0 &&
            !(patterns_[static_cast<size_t>(e.node.pattern)].ragged && splits_char(text, at, j)))
            best = e.node.pattern;
        if (j == text.size()) break;
        child = child_of(e.node, text[j]);
    }
    return best < 0 ? nullptr : &patterns_[static_cast<size_t>(best)];
}

// Gives the secret of a pattern the text breaks off in: with "token", the text "xtok" from 1 has
// three bytes left of a five-byte edge, and they agree.
std::optional<uint32_t> PatternIndex::runs_off(std::string_view text, size_t at) const {
    const auto c = static_cast<unsigned char>(text[at]);
    if (!starts_[c] || !pairs_.has(key(text, at))) return std::nullopt;
    int32_t child = root_child_[c];
    size_t j = at;
    while (child >= 0) {
        const Edge e = edge(child, at, j);
        const size_t left = text.size() - j;
        if (e.length >= left) {
            // The text ends inside this edge (or at its end, with more below).
            if (std::memcmp(text.data() + j, e.bytes, left) != 0) return std::nullopt;
            // When the edge ends just where the text does, only a node with children has a longer
            // pattern cut short.
            if (e.length > left || e.node.child_count > 0) return patterns_[e.node.pattern_of_label].secret;
            return std::nullopt;
        }
        if (std::memcmp(text.data() + j, e.bytes, e.length) != 0) return std::nullopt;
        j += e.length;
        // The edge was shorter than what was left, so text[j] exists.
        child = child_of(e.node, text[j]);
    }
    return std::nullopt;
}

// Finds the longest proper end of a pattern that the text starts with. For "abcde" and "cdeX",
// length 4 fails on 'b' and length 3 matches "cde". `least` must be at least one, as the countdown
// stops by going below it.
std::optional<PatternIndex::End> PatternIndex::longest_end_starting(std::string_view text, size_t least) const {
    if (text.size() < least) return std::nullopt;
    std::optional<End> best;
    for (const auto& p : patterns_) {
        const std::string_view pattern = p.text;
        // Ends longer than the best one so far, shorter than the pattern.
        const size_t longest_end = std::min(pattern.size() - 1, text.size());
        for (size_t length = longest_end; length >= least && (!best || length > best->length); --length) {
            const size_t from = pattern.size() - length;
            if (pattern[from] != text[0]) continue;
            if (std::memcmp(pattern.data() + from, text.data(), length) == 0) {
                best = End{length, p.secret};
                break;
            }
        }
    }
    return best;
}

// The child of `n` whose edge starts with `next`, or -1.
int32_t PatternIndex::child_of(const Node& n, char next) const {
    for (uint32_t k = n.first_child; k < n.first_child + n.child_count; ++k)
        if (label_byte(k, n.depth) == next) return static_cast<int32_t>(k);
    return -1;
}

// Fills node `index` (depth `depth`) with the children the sorted patterns
// `[lo, hi)` need; children of one node lie side by side.
void PatternIndex::grow(uint32_t index, uint32_t depth, uint32_t lo, uint32_t hi) {
    // Sorting puts a pattern that ends at this depth first, and it is the only one. The rest are
    // longer, so reading text[depth] below stays in bounds.
    if (patterns_[lo].text.size() == depth) {
        nodes_[index].pattern = static_cast<int32_t>(lo);
        ++lo;
    }
    struct Range {
        uint32_t lo, hi, depth;
    };
    // "car", "card" and "cat" make one range at the root with shared depth 2; its node then splits
    // into "r", which holds "car" and leads to "d", and "t".
    std::vector<Range> ranges;
    while (lo < hi) {
        const char b = patterns_[lo].text[depth];
        uint32_t end = lo + 1;
        while (end < hi && patterns_[end].text[depth] == b) ++end;
        // The shared part of a sorted run is that of its first and last.
        const std::string& first = patterns_[lo].text;
        const std::string& last = patterns_[end - 1].text;
        uint32_t shared = depth + 1;
        while (shared < first.size() && shared < last.size() && first[shared] == last[shared]) ++shared;
        ranges.push_back({lo, end, shared});
        lo = end;
    }
    const auto first_child = static_cast<uint32_t>(nodes_.size());
    // Reached by index each time, because push_back may move the nodes and leave a reference
    // dangling.
    nodes_[index].first_child = first_child;
    nodes_[index].child_count = static_cast<uint32_t>(ranges.size());
    for (const Range& r : ranges) nodes_.push_back(Node{r.depth, r.lo, -1, 0, 0});
    // Recursion waits until all siblings are in place; otherwise grandchildren would land between
    // them and break the first_child and child_count span.
    for (size_t k = 0; k < ranges.size(); ++k)
        grow(first_child + static_cast<uint32_t>(k), ranges[k].depth, ranges[k].lo, ranges[k].hi);
}

}  // namespace mendrel
