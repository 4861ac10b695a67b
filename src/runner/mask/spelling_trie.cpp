// The spelling trie, built once from the patterns: the nodes laid out flat,
// and what each byte is to the pass with nothing under way.

#include "runner/mask/spelling_trie.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "core/text.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "runner/mask/spelling_bytes.hpp"

namespace mendrel {

namespace {
// The other orders of a pattern's marks spelled, at most.
constexpr size_t kMostMarkOrders = 64;
}  // namespace

SpellingTrie::SpellingTrie(const std::vector<std::string>& patterns, size_t longest_form) {
    std::vector<std::string> all;
    for (const auto& p : patterns) {
        if (p.empty()) continue;
        all.push_back(p);
        if (!utf8::valid(p)) continue;
        for (auto form : {unicode::NormalForm::nfd, unicode::NormalForm::nfkd}) {
            std::string decomposed = unicode::normalize(p, form);
            if (decomposed.empty()) continue;
            // The pass decomposes each character on its own, so a text whose
            // marks stand in another order (a precomposed letter and then a
            // mark that sorts before its own) reads with them so: those
            // orders are spelled too.
            for (auto& other : unicode::other_mark_orders(decomposed, kMostMarkOrders)) all.push_back(std::move(other));
            if (decomposed != p) all.push_back(std::move(decomposed));
        }
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    // A trie of maps first, then laid out flat, each node's edges side by side.
    struct Build {
        std::map<unsigned char, size_t> children;
        bool ends = false;
    };
    std::vector<Build> build(1);
    for (const auto& p : all) {
        longest_ = std::max(longest_, p.size());
        size_t node = 0;
        for (unsigned char b : p) {
            auto it = build[node].children.find(b);
            if (it == build[node].children.end()) {
                build.push_back(Build{});
                it = build[node].children.emplace(b, build.size() - 1).first;
            }
            node = it->second;
        }
        build[node].ends = true;
    }
    nodes_.resize(build.size());
    for (size_t n = 0; n < build.size(); ++n) {
        nodes_[n].first_edge = static_cast<uint32_t>(edge_bytes_.size());
        nodes_[n].edges = static_cast<uint32_t>(build[n].children.size());
        nodes_[n].ends = build[n].ends;
        for (const auto& [b, child] : build[n].children) {
            edge_bytes_.push_back(b);
            edge_nodes_.push_back(static_cast<int32_t>(child));
            nodes_[n].only_byte = b;
            nodes_[n].only_child = static_cast<int32_t>(child);
        }
        if (nodes_[n].edges >= kWideEdges) {
            const size_t row = wide_.size() / 256;
            wide_.resize(wide_.size() + 256, 0);
            uint16_t place = 0;
            for (const auto& [b, child] : build[n].children) wide_[row * 256 + b] = ++place;
            nodes_[n].only_child = static_cast<int32_t>(row);
        }
    }
    if (longest_ > 0) longest_ = std::max(longest_, longest_form);
    root_.fill(-1);
    for (const auto& [b, child] : build[0].children) root_[b] = static_cast<int32_t>(child);
    std::array<bool, 256> held{};
    for (const auto& p : all)
        for (unsigned char b : p) held[b] = true;
    const auto& decomposed = unicode::decomposition_bytes();
    for (size_t lead = 0xC2; lead <= 0xF4; ++lead) {
        const auto l = static_cast<unsigned char>(lead);
        decomposing_lead_[lead] = decomposed.any(l);
        for (size_t b = 0; b < 256 && !decomposing_start_[lead]; ++b)
            decomposing_start_[lead] = held[b] && decomposed.holds(l, static_cast<unsigned char>(b));
    }
    classify_made();
}

// What each byte and each character below U+0100 is to the pass, as
// made_byte, made_char and halts tell it.
void SpellingTrie::classify_made() {
    using namespace spelling;
    auto ascii = [&](unsigned char c) -> uint8_t {
        if (root_[c] >= 0 || (root_[' '] >= 0 && is_ascii_space(static_cast<char>(c)))) return 2;
        return kLead[c] ? 1 : 0;
    };
    auto wide = [&](unsigned char c) -> uint8_t {
        char bytes[2];
        const std::string_view text(bytes, encode_utf8(c, bytes));
        if (lives_in(text)) return 2;
        for (const auto& d : decompositions(c))
            if (lives_in(d)) return 2;
        return root_[' '] >= 0 && is_wide_space(text) ? 2 : 0;
    };
    for (size_t c = 0; c < 256; ++c) {
        const auto u = static_cast<unsigned char>(c);
        made_char_[c] = c < 0x80 ? ascii(u) : wide(u);
        // A byte past ASCII is read as itself and as the Latin-1 character;
        // as the start of a character that may decompose, it is
        // something a pattern may start in.
        made_byte_[c] = c < 0x80 ? ascii(u) : (root_[c] >= 0 || decomposing_start_[c] ? 2 : wide(u));
        halts_[c] = kTrigger[c] || root_[c] >= 0;
    }
}

}  // namespace mendrel
