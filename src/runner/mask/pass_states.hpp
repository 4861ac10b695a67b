#pragma once
// The states of the pass (pass_spelled_stretches.hpp): the patterns under way
// in the trie (spelling_trie.hpp), each with where it started, kept for
// the place of the text where the reading that moved it ends. Takes what
// each reading at a place makes (its bytes, and where it ends); gives the
// states to go on with at each place ahead, and the stretches where a
// pattern ended to the findings. A character that escapes write byte by
// byte is put together here and read decomposed once whole.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runner/mask/pass_readings.hpp"
#include "runner/mask/spelling_bytes.hpp"
#include "runner/mask/spelling_trie.hpp"

namespace mendrel::spelling {

// The steps of the states are defined here, in the class, so that the
// scan's loop may take them inline as it did when they were its own.
class SpellingStates {
public:
    // A pattern under way: its node, where it started, and, while the
    // bytes readings make are the start of a UTF-8 character (`need` more
    // to come, `bits` so far), that character being put together from
    // them: escapes write a character byte by byte, and it is also read
    // decomposed once whole. A node of -1 is the root: nothing before it.
    struct State {
        State(int32_t n, size_t s, uint32_t b = 0, uint8_t more = 0) : node(n), bits(b), need(more), start(s) {}
        int32_t node;
        uint32_t bits : 24;  // a character's bits so far: 21 at most
        uint32_t need : 8;
        size_t start;
    };
    static_assert(sizeof(State) == 16);

    SpellingStates(std::string_view text, const SpellingTrie& trie, Findings& findings);
    // The pass has read the whole text: what it kept is left clean for the
    // next (a pass told to stop leaves it to be cleared then).
    void finish();
    SpellingStates(const SpellingStates&) = delete;
    SpellingStates& operator=(const SpellingStates&) = delete;

    // States kept for places ahead.
    size_t pending() const { return pending_; }
    // The place read now: states kept for places ahead of it are kept by
    // their distance from it.
    void at(size_t k) { current_ = k; }
    // The states kept for the place `k` (the place read now), in `cur`,
    // taken out.
    void take(size_t k, std::vector<State>& cur) {
        std::swap(cur, ring_[k % kRing]);
        if (!far_.empty() && far_.begin()->first == k) {
            for (const State& s : far_.begin()->second) cur.push_back(s);
            far_.erase(far_.begin());
        }
        pending_ -= cur.size();
    }
    // Patterns are followed only where they start before `limit`: the
    // text past it is another part's to start from.
    void starts_before(size_t limit) { starts_before_ = limit; }
    // Whether a byte fed may begin a character put together from what
    // follows (not where the text holds that character whole).
    void building(bool may) { building_ = may; }

    // Whether a pattern started at `node` just before `at` ends there or
    // goes no farther along the bytes from `at` that stand only for
    // themselves, a few at most. (A "?=" and white space may close a MIME
    // word whose text goes on in the next word's.)
    [[gnu::always_inline]] bool start_ends_at_once(int32_t node, size_t at) const {
        if (trie_.ends(node)) return false;
        if (at >= t_.size()) return true;
        // Most often the byte after is one a reading starts at.
        const auto first = static_cast<unsigned char>(t_[at]);
        if (kTrigger[first]) return false;
        return self_bytes_end(node, at);
    }

    void keep(size_t at, int32_t node, size_t start) {
        if (at >= t_.size() || start_ends_at_once(node, at)) return;
        keep_state(at, State{node, start});
    }

    // A character begun by `lead` after `node`, put together from the
    // bytes readings make after `at`.
    void keep_building(size_t at, int32_t node, size_t start, unsigned char lead) {
        if (!building_ || at >= t_.size()) return;
        if (!(node < 0 ? trie_.decomposing_start(lead) : trie_.decomposing_lead(lead))) return;
        keep_state(at, State{node, start, utf8_lead_bits(lead), static_cast<uint8_t>(utf8_length(lead) - 1)});
    }

    void keep_state(size_t at, const State& state) {
        // A pattern that starts at or past the limit is another part's.
        if (state.start >= starts_before_) return;
        std::vector<State>& states = at - current_ < kRing ? ring_[at % kRing] : far_[at];
        for (State& s : states)
            if (s.node == state.node && s.need == state.need && s.bits == state.bits) {
                s.start = std::min(s.start, state.start);
                return;
            }
        if (states.size() >= kMostStates) {
            findings_.loose(state.start);
            return;
        }
        states.push_back(state);
        ++pending_;
    }

    void reached(int32_t node, size_t start, size_t end) {
        if (trie_.ends(node)) findings_.spelled(start, end);
        keep(end, node, start);
    }

    void step(int32_t node, size_t start, unsigned char b, size_t end) {
        const int32_t next = trie_.next(node, b);
        if (next >= 0) reached(next, start, end);
    }

    // One byte a reading makes, ending at `end`, to the state `s`.
    void advance(const State& s, unsigned char b, size_t end) {
        if (s.need == 0) {
            if (s.node >= 0) step(s.node, s.start, b, end);
            if (b >= 0xC2) keep_building(end, s.node, s.start, b);
            return;
        }
        if ((b & 0xC0) != 0x80) return;
        const State more{s.node, s.start, s.bits << 6 | (b & 0x3Fu), static_cast<uint8_t>(s.need - 1)};
        if (more.need > 0) {
            if (end < t_.size()) keep_state(end, more);
            return;
        }
        built(more, {}, end);
    }

    // The states at `k`, and new ones from the root, through one reading.
    void feed(const std::vector<State>& cur, size_t k, std::string_view bytes, size_t end) {
        if (bytes.empty()) {
            for (const State& s : cur)
                if (s.need == 0) keep(end, s.node, s.start);
                else if (end < t_.size()) keep_state(end, s);
            return;
        }
        if (bytes.size() == 1) {
            const auto b = static_cast<unsigned char>(bytes[0]);
            for (const State& s : cur) advance(s, b, end);
            if (const int32_t node = trie_.root(b); node >= 0) reached(node, k, end);
            if (b >= 0xC2) keep_building(end, -1, k, b);
            return;
        }
        for (const State& s : cur) walk(s, bytes, 0, end, false);
        // A pattern may start at any byte of what the reading makes.
        walk(State{-1, k}, bytes, 0, end, true);
    }

private:
    // start_ends_at_once past its first look.
    [[gnu::noinline]] bool self_bytes_end(int32_t node, size_t at) const {
        for (size_t j = at; j < at + 8; ++j) {
            if (j >= t_.size()) return true;
            const auto b = static_cast<unsigned char>(t_[j]);
            if (kTrigger[b] || (b == '?' && j + 2 < t_.size() && t_[j + 1] == '=' && is_ascii_space(t_[j + 2])))
                return false;
            node = trie_.next(node, b);
            if (node < 0) return true;
            if (trie_.ends(node)) return false;
        }
        return false;
    }

    // The character a state put together, read decomposed from its node,
    // then `rest` (bytes the same reading makes after it).
    void built(const State& s, std::string_view rest, size_t end) {
        const uint32_t c = s.bits;
        if (!utf8_sound(c, c < 0x800 ? 2 : c < 0x10000 ? 3 : 4)) return;
        for (const auto& d : decompositions(c)) {
            std::string joined = d;
            joined.append(rest);
            walk(State{s.node, s.start}, joined, 0, end, s.node < 0);
        }
        // White space, also collapsed or dropped, as the readings of a
        // character an escape makes whole are.
        if (c >= 0x80 && is_js_space(c)) {
            std::string joined = " ";
            joined.append(rest);
            walk(State{s.node, s.start}, joined, 0, end, s.node < 0);
            walk(State{s.node, s.start}, rest, 0, end, s.node < 0);
        }
    }

    // The bytes of one reading, from `from` on, to the state `s`; with
    // `starts`, a pattern may also start at any of them.
    void walk(State s, std::string_view bytes, size_t from, size_t end, bool starts) {
        if (starts)
            for (size_t j = from + 1; j < bytes.size(); ++j)
                if (trie_.root(static_cast<unsigned char>(bytes[j])) >= 0 || trie_.decomposing_start(static_cast<unsigned char>(bytes[j])))
                    walk(State{-1, s.start}, bytes, j, end, false);
        for (size_t j = from; j < bytes.size(); ++j) {
            const auto b = static_cast<unsigned char>(bytes[j]);
            if (s.need > 0) {
                if ((b & 0xC0) != 0x80) return;
                s.bits = s.bits << 6 | (b & 0x3Fu);
                if (--s.need == 0) return built(s, bytes.substr(j + 1), end);
                continue;
            }
            // A character that runs past what the reading makes is put
            // together from the readings after it (one that lies whole in
            // it is read decomposed where it was made).
            if (const size_t length = utf8_length(b); length > 0 && j + length > bytes.size()) {
                State partial{s.node, s.start, utf8_lead_bits(b), static_cast<uint8_t>(length - 1)};
                size_t i = j + 1;
                for (; i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80; ++i, --partial.need)
                    partial.bits = partial.bits << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3Fu);
                if (i == bytes.size() && building_ && end < t_.size() &&
                    (s.node < 0 ? trie_.decomposing_start(b) : trie_.decomposing_lead(b)))
                    keep_state(end, partial);
            }
            s.node = s.node < 0 ? trie_.root(b) : trie_.next(s.node, b);
            if (s.node < 0) return;
            if (trie_.ends(s.node)) findings_.spelled(s.start, end);
        }
        if (s.need == 0 && s.node >= 0) keep(end, s.node, s.start);
        else if (s.need > 0 && end < t_.size()) keep_state(end, s);
    }
    std::string_view t_;
    const SpellingTrie& trie_;
    Findings& findings_;
    // What a thread's passes reuse, one after another: the states ahead.
    struct Workspace {
        std::vector<std::vector<State>> ring;
        std::map<size_t, std::vector<State>> far;
        bool dirty = false;  // a pass ended early (told to stop) and left states behind
    };
    static Workspace& workspace();

    Workspace& work_;
    std::vector<std::vector<State>>& ring_;
    std::map<size_t, std::vector<State>>& far_;
    size_t current_ = 0;
    size_t pending_ = 0;    // states kept for places ahead
    bool building_ = true;  // a byte fed may begin a character put together from what follows
    size_t starts_before_ = SIZE_MAX;  // patterns are followed only where they start before it
};

}  // namespace mendrel::spelling
