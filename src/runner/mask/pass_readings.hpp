#pragma once
// What the pass over a text (pass_spelled_stretches.hpp) holds while it reads
// the escapes at a place: the readings made there (what each escape makes
// and where its reading ends), a few values kept in place, the characters
// and bytes a reading makes handed to whatever takes them, and the
// stretches found so far. Takes nothing but what a reading makes; gives
// the readings to the escape readers (pass_escapes.hpp) and the scan.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/pass_stretch.hpp"
#include "runner/mask/spelling_bytes.hpp"

namespace mendrel::spelling {

// How deep one escape may stand inside others: as deep as the decoders
// read (three in a row).
inline constexpr int kDepth = 3;
// Places whose readings are kept at once (an escape reads at most a few
// places ahead, but for padding, which holds no lead), and places ahead
// whose states are kept in a ring (farther ones, past a long padding, in a
// map).
inline constexpr size_t kCachePlaces = 256;
inline constexpr size_t kRing = 512;
// The most states one place keeps, and the most readings of one run of
// digits or letters, before the pass gives up being precise there and
// leaves the stretch to the decoders.
inline constexpr size_t kMostStates = 64;
inline constexpr size_t kMostPaths = 48;
inline constexpr size_t kWalkedEvery = 64 * 1024;
// The readings that make nothing an escape reads on past, one after another.
inline constexpr size_t kMostThrough = 8;

// The white space a CSS escape may take after its digits.
inline bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A character a reading makes, to what takes readings (`add`): as it
// is and decomposed, as the text's own characters are read.
template <class Out>
void put_char(Out& out, char32_t c, size_t end) {
    char bytes[4];
    out.add(std::string_view(bytes, encode_utf8(c, bytes)), end);
    if (c >= 0xA0)
        for (const auto& d : decompositions(c)) out.add(d, end);
}

// How many bytes a UTF-8 character that `lead` starts takes, and the bits
// of it the lead holds; 0 for a byte that leads none.
inline size_t utf8_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}
inline uint32_t utf8_lead_bits(unsigned char lead) {
    return lead & (utf8_length(lead) == 2 ? 0x1Fu : utf8_length(lead) == 3 ? 0x0Fu : 0x07u);
}
// Whether bytes that spelled `c` in `length` bytes were UTF-8 (no long
// form, no surrogate).
inline bool utf8_sound(uint32_t c, size_t length) {
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    return c >= least && c <= 0x10FFFF && !escape_syntax::is_surrogate(c);
}


// A byte an escape spells: as it is, and where it is no UTF-8 the
// character of that number (a Latin-1 text escaped byte by byte).
template <class Out>
void put_byte(Out& out, uint32_t byte, size_t end) {
    const char one = static_cast<char>(byte);
    out.add(std::string_view(&one, 1), end);
    if (byte >= 0x80) put_char(out, static_cast<char32_t>(byte), end);
}

// The readings of the escapes at one place, held in place: what each
// makes (a character, a byte, a named reference's text, or nothing) and
// where it ends. `full` once one did not fit.
struct Units {
    struct Item {
        size_t end;
        uint8_t size;
        char bytes[15];  // an empty reading's first: whether escapes read past it
        std::string_view text() const { return {bytes, size}; }
        bool is_char(char c) const { return size == 1 && bytes[0] == c; }
        // A soft line break or a line continuation: it makes nothing, and an
        // escape it stands inside reads on past it.
        bool read_past() const { return size == 0 && bytes[0] != 0; }
    };
    uint8_t count = 0;
    bool full = false;
    size_t dropped_end = 0;  // where the farthest reading not held (full) ends
    static constexpr size_t kMost = 48;  // readings held at one place
    Item items[kMost];

    Units() = default;
    // Only the readings held are copied.
    Units(const Units& other) { *this = other; }
    Units& operator=(const Units& other) {
        count = other.count;
        full = other.full;
        dropped_end = other.dropped_end;
        std::copy(other.items, other.items + other.count, items);
        return *this;
    }

    const Item* begin() const { return items; }
    const Item* end() const { return items + count; }

    void add(std::string_view text, size_t end) { add(text, end, false); }
    void add_through(size_t end) { add({}, end, true); }
    void add(std::string_view text, size_t end, bool through) {
        if (text.size() > sizeof(Item::bytes) || count == std::size(items)) {
            full = true;
            dropped_end = std::max(dropped_end, end);
            return;
        }
        for (uint8_t i = 0; i < count; ++i) {
            Item& u = items[i];
            if (u.end != end || u.size != text.size()) continue;
            size_t j = 0;
            while (j < text.size() && u.bytes[j] == text[j]) ++j;
            if (j < text.size()) continue;
            if (through) u.bytes[0] = 1;
            return;
        }
        Item& u = items[count++];
        u.end = end;
        u.size = static_cast<uint8_t>(text.size());
        std::memcpy(u.bytes, text.data(), text.size());
        if (text.empty()) u.bytes[0] = through ? 1 : 0;
    }
    void add_all(const Units& other) {
        for (const Item& u : other) add(u.text(), u.end, u.read_past());
        full = full || other.full;
        dropped_end = std::max(dropped_end, other.dropped_end);
    }
    // What readings make of white space is also collapsed or dropped, and
    // a backslash may stand before a character that stands for itself:
    // for the readings from `from` on, where those before it are known to
    // have theirs already (and there is room, so that adding one again
    // changes nothing).
    void add_spaces(uint8_t from = 0) {
        const uint8_t made = count;
        if (count == kMost) from = 0;
        for (uint8_t i = from; i < made; ++i) {
            // A reference: what add() writes goes past `made`.
            const Item& u = items[i];
            if (u.size == 1 && (u.bytes[0] == '\\' || is_ascii_space(u.bytes[0]))) {
                if (u.bytes[0] != '\\' && u.bytes[0] != ' ') add(" ", u.end);
                add("", u.end);
                continue;
            }
            if (is_wide_space(u.text())) {
                add(" ", u.end);
                add("", u.end);
            }
        }
    }
    // Whether one of the readings is a lead another escape may start with.
    bool has_lead() const {
        for (const Item& u : *this)
            if (u.size == 1 && is_lead(u.bytes[0])) return true;
        return false;
    }
};

// A character read at a place, and where its reading ends.
struct Read {
    char c;
    size_t end;
};

// A few values, held in place; only those held are copied.
template <class T, size_t N>
struct Few {
    T items[N];
    size_t size = 0;

    Few() = default;
    Few(const Few& other) { *this = other; }
    Few& operator=(const Few& other) {
        size = other.size;
        std::copy(other.items, other.items + other.size, items);
        return *this;
    }
    bool push(const T& v) {
        if (size == N) return false;
        items[size++] = v;
        return true;
    }
    const T* begin() const { return items; }
    const T* end() const { return items + size; }
};

// What the pass found: the stretches where a pattern may be spelled, in
// the order they were found.
class Findings {
public:
    Findings(size_t text_size, size_t loose_reach) : size_(text_size), loose_reach_(loose_reach) {}

    // A pattern may be spelled from `start` to `end`.
    void found(size_t start, size_t end) { stretches_.push_back(Stretch{start, std::min(end, size_)}); }
    // The same, where a reading the pass followed spells it there (not a
    // stretch it could not follow): such a stretch is also kept apart.
    void spelled(size_t start, size_t end) {
        found(start, end);
        spelled_.push_back(stretches_.back());
    }
    // Where the pass cannot follow every reading: the stretch around `at`
    // as far as a spelling through it may reach, either way (one under way
    // may have started before it), goes to the decoders.
    void loose(size_t at) { loose_past(at, at); }
    // The same, where the reading not followed went on from `at` as far as
    // `farthest` (a run of escaped digits, of line breaks): on to as far
    // past that.
    void loose_past(size_t at, size_t farthest) {
        found(at > loose_reach_ ? at - loose_reach_ : 0, std::max(at, farthest) + loose_reach_);
    }
    size_t loose_reach() const { return loose_reach_; }

    // The stretches in order, those that overlap or touch joined.
    std::vector<Stretch> merged() { return joined(stretches_); }
    // Of those, the ones a reading followed spells, joined the same way.
    std::vector<Stretch> spelled_merged() { return joined(spelled_); }

private:
    static std::vector<Stretch> joined(std::vector<Stretch>& stretches) {
        std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.begin < b.begin; });
        std::vector<Stretch> out;
        for (const Stretch& s : stretches) {
            if (!out.empty() && s.begin <= out.back().end) out.back().end = std::max(out.back().end, s.end);
            else out.push_back(s);
        }
        return out;
    }

    size_t size_;
    size_t loose_reach_;
    std::vector<Stretch> stretches_;
    std::vector<Stretch> spelled_;
};

}  // namespace mendrel::spelling
