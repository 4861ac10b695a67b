#pragma once
// Where the pass (pass_spelled_stretches.hpp) has nothing under way: whether a
// byte, a character or the escape at a place starts nothing a pattern of
// the trie could be spelled from, at any depth of escapes, told from the
// bytes there (and the straight readings of the escapes they lead). Takes
// a place; gives whether the scan may pass over it without reading it,
// the answer the full reading there would give.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "runner/mask/pass_escapes.hpp"
#include "runner/mask/pass_readings.hpp"
#include "runner/mask/pass_states.hpp"
#include "runner/mask/secrets_forms.hpp"
#include "runner/mask/spelling_bytes.hpp"
#include "runner/mask/spelling_trie.hpp"

namespace mendrel::spelling {

class QuietPlaces {
public:
    QuietPlaces(std::string_view text, const SpellingTrie& trie, EscapeReader& reader, const SpellingStates& states)
        : t_(text), trie_(trie), reader_(reader), states_(states) {}

    // With no state under way, whether the trigger byte `c` at `k`, a
    // space or a byte beyond ASCII, and every reading that starts there
    // start nothing: then the place is passed over, as the general reading
    // would leave it. `utf8_end` moves on only where it does. Escapes are
    // read where they stand.
    bool starts_nothing(size_t k, unsigned char c, size_t& utf8_end) {
        const bool spaces_start = spaces_start_;
        if (c >= 0x80) {
            size_t end = utf8_end;
            if (k >= end && c >= 0xC0) {
                size_t at = k;
                if (const auto ch = utf8::decode(t_, at)) {
                    end = at;
                    for (const auto& d : decompositions(*ch))
                        if (lives_in(d)) return false;
                    if (spaces_start && is_js_space(*ch)) return false;
                }
            }
            if (k >= end) {
                // A byte of no character: as Latin-1, or as the first of a
                // character escapes after it may go on.
                char latin[2];
                if (lives_in(std::string_view(latin, encode_utf8(c, latin))) || trie_.decomposing_start(c)) return false;
            }
            utf8_end = end;
            return true;
        }
        return is_ascii_space(static_cast<char>(c)) && !spaces_start;
    }

    // Whether the pattern started at `node` by the byte at `k` as it stands
    // ends before the bytes after it, as they stand, go on with it: through
    // the rest of the UTF-8 character it starts (bytes no other reading
    // reads), then as start_ends_at_once.
    bool byte_start_ends_at_once(int32_t node, size_t k, size_t utf8_end) const {
        const auto c = static_cast<unsigned char>(t_[k]);
        if (c < 0xC0 || k < utf8_end) return states_.start_ends_at_once(node, k + 1);
        size_t end = k;
        if (!utf8::decode(t_, end)) return states_.start_ends_at_once(node, k + 1);
        if (trie_.ends(node)) return false;
        for (size_t j = k + 1; j < end; ++j) {
            node = trie_.next(node, static_cast<unsigned char>(t_[j]));
            if (node < 0) return true;
            if (trie_.ends(node)) return false;
        }
        return states_.start_ends_at_once(node, end);
    }

    // With nothing under way, whether the escape at `k` starts nothing at
    // any depth, told from its bytes alone for the common escapes of one
    // value (%XX, =XX, a soft line break, a numeric reference, \xXX,
    // \uXXXX, \u{...}, a CSS or octal escape): what it makes is no
    // pattern's first byte, nor a lead unless nothing it could start
    // follows. False where the straight reading must tell; it tells the
    // same where this says nothing starts. `straight_fails` is set where
    // the escape makes only a lead that may start a deeper escape: the
    // straight reading would find that lead too and give up.
    bool starts_nothing_quickly(size_t k, bool& straight_fails);

    // Whether, with nothing under way, a pattern may start in a text of
    // two or more bytes that a reading makes, or in the space it may be.
    bool text_starts_something(std::string_view text) const {
        return lives_in(text) || (spaces_start_ && is_wide_space(text));
    }

    // Whether a pattern started in `made` ends in it or goes on past it:
    // what a reading makes with nothing under way matters only then.
    bool lives_in(std::string_view made) const { return trie_.lives_in(made); }

    // With nothing under way, whether a pattern starts in a MIME word's
    // bytes or in the characters they are as Latin-1 or windows-1252.
    bool word_starts_something(std::string_view bytes) const;

private:
    struct QuickSink;

    std::string_view t_;
    const SpellingTrie& trie_;
    EscapeReader& reader_;
    const SpellingStates& states_;
    const bool spaces_start_ = trie_.root(' ') >= 0;  // a pattern starts with a space
};

}  // namespace mendrel::spelling
