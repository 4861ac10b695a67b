#pragma once
// Unicode-aware text helpers (white space and case) used where texts are
// compared loosely.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode_class.hpp"  // is_white_space

namespace mendrel::unicode {


// Splits at runs of white space, drops empty pieces and joins the rest with
// one space. Bytes that are not UTF-8 are kept as they are.
std::string collapse_white_space(std::string_view text);

// The full Unicode lower-case mapping (final sigma included).
std::string to_lower(std::string_view text);

// A name by UTS #46 ToASCII, nontransitional (as browsers map hosts):
// lower-cased and each label in its punycode form. None on any error or an
// empty result. ICU is reached from core only: the areas above build against
// the script engine's own copy of its headers.
std::optional<std::string> uts46_to_ascii(std::string_view name);

// The Unicode normalisation forms.
enum class NormalForm { nfc, nfkc, nfd, nfkd };

// Whether NFC and NFKC leave the character as it is whatever stands
// beside it (most letters of most scripts; not a letter with a mark, a
// mark, nor a compatibility character).
bool normalization_inert(char32_t c);

// For each byte that leads a UTF-8 character, the bytes the NFD and NFKD
// forms of the characters it leads hold, where a form differs from the
// character: what decomposing a character of that lead can make. Worked out
// once per process.
struct DecompositionBytes {
    std::array<std::array<uint64_t, 4>, 256> by_lead{};
    bool holds(unsigned char lead, unsigned char byte) const { return (by_lead[lead][byte >> 6] >> (byte & 63)) & 1; }
    bool any(unsigned char lead) const {
        const auto& set = by_lead[lead];
        return (set[0] | set[1] | set[2] | set[3]) != 0;
    }
};
const DecompositionBytes& decomposition_bytes();

// The text in the normal form. Bytes that are not UTF-8 are kept as they
// are.
std::string normalize(std::string_view text, NormalForm form);

// The texts that hold the characters of `decomposed` (a text in NFD or
// NFKD) with some run of combining marks in another order, one that keeps
// the marks of each class in their order: each is canonically equivalent
// to it, and what a text that writes a character's marks out of their
// order, or a precomposed character and then a mark that sorts before its
// own ("ê" and a dot below for "ệ"), reads as once each character is
// decomposed on its own. At most `most` of them, the text's own order
// aside; a text that is not UTF-8 has none.
std::vector<std::string> other_mark_orders(std::string_view decomposed, size_t most);

// Reads the text in the normal form piece by piece: `piece` gets the byte
// range [begin, end) of the text and what it becomes; the pieces follow one
// another and cover the whole text. A piece the form leaves as it is comes
// as one range whose text is its own; one it changes is the shortest run the
// normalisation reads as a whole (a character with the marks that follow
// it). Bytes that are not UTF-8 stand alone and unchanged. Gives whether any
// piece changed.
bool normalize_pieces(std::string_view text, NormalForm form,
                      const std::function<void(size_t begin, size_t end, std::string_view normal)>& piece);

}  // namespace mendrel::unicode
