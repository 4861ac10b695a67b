#pragma once
// The patterns a text is searched for, as the automaton the pass over a
// text walks (pass_spelled_stretches.hpp): a trie of their bytes, laid out flat,
// and what each byte is to the pass. Built once from the patterns, shared
// by every pass over every text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel {

// The patterns a text is searched for, walked a byte at a time; each also
// in its decomposed normal forms (NFD, NFKD), as the pass reads a
// character that decomposes both as it is and decomposed.
class SpellingTrie {
public:
    // `longest_form`: the longest of the forms the patterns stand for,
    // where the trie follows a shorter pattern in place of a form.
    explicit SpellingTrie(const std::vector<std::string>& patterns, size_t longest_form = 0);

    bool empty() const { return longest_ == 0; }
    // Bytes of the longest pattern, or of the longest form it stands for:
    // what the pass measures the bytes around a place by.
    size_t longest() const { return longest_; }

    // The node after `b` from the root, or -1.
    int32_t root(unsigned char b) const { return root_[b]; }
    // The node after `b` from `node`, or -1.
    int32_t next(int32_t node, unsigned char b) const {
        const Node& n = nodes_[static_cast<size_t>(node)];
        if (n.edges <= 1) return n.edges == 1 && n.only_byte == b ? n.only_child : -1;
        if (n.edges >= kWideEdges) {
            // A node of many edges: its edge for each byte told at once.
            const uint16_t at = wide_[static_cast<size_t>(n.only_child) * 256 + b];
            return at == 0 ? -1 : edge_nodes_[n.first_edge + at - 1u];
        }
        for (uint32_t k = n.first_edge; k < n.first_edge + n.edges; ++k)
            if (edge_bytes_[k] == b) return edge_nodes_[k];
        return -1;
    }
    // Whether a pattern ends at `node`.
    bool ends(int32_t node) const { return nodes_[static_cast<size_t>(node)].ends; }

    // Whether a pattern started at some byte of `text` ends in it or is
    // still under way at its end.
    bool lives_in(std::string_view text) const {
        for (size_t j = 0; j < text.size(); ++j) {
            int32_t node = root_[static_cast<unsigned char>(text[j])];
            for (size_t i = j + 1; node >= 0; ++i) {
                if (ends(node) || i == text.size()) return true;
                node = next(node, static_cast<unsigned char>(text[i]));
            }
        }
        return false;
    }

    // What a byte (read as itself and, past ASCII, as the Latin-1
    // character) or a character below U+0100 that an escape makes is to
    // the pass with nothing under way: 0 nothing, 1 a lead another escape
    // may start with, 2 something a pattern may start in and go on past
    // (or end in).
    uint8_t made_byte(unsigned char b) const { return made_byte_[b]; }
    uint8_t made_char(unsigned char c) const { return made_char_[c]; }
    // Whether a pattern, or a reading other than the byte itself, may
    // start at the byte.
    bool halts(unsigned char b) const { return halts_[b]; }
    // Whether a character that `lead` starts may decompose (NFD, NFKD)
    // into other bytes at all, and into bytes a pattern holds.
    bool decomposing_lead(unsigned char lead) const { return decomposing_lead_[lead]; }
    bool decomposing_start(unsigned char lead) const { return decomposing_start_[lead]; }

private:
    void classify_made();

    // Most nodes have one edge, kept in the node itself; a node of many
    // has a row of `wide_` (its number in `only_child`): for each byte,
    // one more than the edge's place among the node's, or 0.
    static constexpr uint32_t kWideEdges = 4;
    struct Node {
        uint32_t first_edge = 0;
        uint32_t edges = 0;
        int32_t only_child = -1;
        unsigned char only_byte = 0;
        bool ends = false;
    };
    std::vector<Node> nodes_;  // the root first
    std::vector<unsigned char> edge_bytes_;
    std::vector<int32_t> edge_nodes_;
    std::vector<uint16_t> wide_;
    std::array<int32_t, 256> root_{};
    std::array<uint8_t, 256> made_byte_{}, made_char_{};
    std::array<bool, 256> halts_{};
    std::array<bool, 256> decomposing_lead_{}, decomposing_start_{};
    size_t longest_ = 0;
};

}  // namespace mendrel
