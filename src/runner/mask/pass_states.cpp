// The states of the pass: a reading's bytes walked through the trie from
// each state under way and from the root, and the characters put together
// from the bytes escapes write, read decomposed.

#include "runner/mask/pass_states.hpp"

#include <string>

#include "runner/mask/spelling_bytes.hpp"

namespace mendrel::spelling {

SpellingStates::SpellingStates(std::string_view text, const SpellingTrie& trie, Findings& findings)
    : t_(text), trie_(trie), findings_(findings), work_(workspace()), ring_(work_.ring), far_(work_.far) {
    if (work_.dirty) {
        for (auto& states : ring_) states.clear();
        far_.clear();
    }
    work_.dirty = true;
}

void SpellingStates::finish() {
    if (pending_ == 0 && far_.empty()) work_.dirty = false;
}

SpellingStates::Workspace& SpellingStates::workspace() {
    thread_local Workspace work = [] {
        Workspace w;
        w.ring.resize(kRing);
        return w;
    }();
    return work;
}

void SpellingStates::advance(const State& s, unsigned char b, size_t end) {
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

void SpellingStates::feed(const std::vector<State>& cur, size_t k, std::string_view bytes, size_t end) {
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

void SpellingStates::built(const State& s, std::string_view rest, size_t end) {
    const uint32_t c = s.bits;
    if (!utf8_sound(c, c < 0x800 ? 2 : c < 0x10000 ? 3 : 4)) return;
    for (const auto& d : decompositions(c)) {
        std::string joined = d;
        joined.append(rest);
        walk(State{s.node, s.start}, joined, 0, end, s.node < 0);
    }
}

void SpellingStates::walk(State s, std::string_view bytes, size_t from, size_t end, bool starts) {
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
        if (trie_.ends(s.node)) findings_.found(s.start, end);
    }
    if (s.need == 0 && s.node >= 0) keep(end, s.node, s.start);
    else if (s.need > 0 && end < t_.size()) keep_state(end, s);
}

}  // namespace mendrel::spelling
