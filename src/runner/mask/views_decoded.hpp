#pragma once
// A text as the decoders of the masking read it. Pages, servers and the
// browser escape and encode a value in ways no list of spellings keeps up
// with, and mix them in one text; so a text is also read through every
// decoder masking knows (percent-encoding, JSON and JavaScript strings, HTML
// references, CSS escapes, quoted-printable and MIME words, Unicode
// normalisation), one decoder after another, and what a view finds is
// masked where it came from. Each decoder passes what it cannot read
// through unchanged, so an escape it reads may stand beside any other.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/mask/views_decoded_view.hpp"

namespace mendrel {

class SpellingTrie;

// Whether a decoder could read anything in the text: whether it holds a "%",
// "\", "&", "=", a byte above 0x7F or, with `plus` (some secret holds a
// space), a "+" or white space that collapses (a tab, a line break, two
// spaces in a row). A text without any is never decoded.
bool may_hold_escapes(std::string_view text, bool plus = false);

// Whether the byte may start white space as the views collapse it: ASCII
// white space, and the first bytes of the white space beyond ASCII.
bool may_start_space(unsigned char b);

// The keyed hash views are told apart by, its key drawn for the process:
// with `aes`, the one read with AES rounds (taken where the processor has
// them, which view_hash_aes_usable tells; a build for a processor of
// another kind has none), else the one read in lanes of multiplies.
uint64_t view_bytes_hash(std::string_view bytes, bool aes);
bool view_hash_aes_usable();

// What the views are searched for.
struct ViewSearch {
    // The longest text searched for, in bytes.
    size_t reach = 0;
    // The texts searched for: only the stretches where some reading of the
    // escapes may spell one of them are decoded (pass_spelled_stretches.hpp).
    // None: no view is read.
    const SpellingTrie* spelling = nullptr;
    // Called after each 64 KiB of the text walked, when given (from the
    // parts at once, where there are several).
    std::function<void()> walked;
    // In how many parts the text is read at once, on the heavy lane's free
    // threads and the caller's (its pass in one part per thread at most).
    size_t parts = 1;
    // Every text one stretch, read by the decoders whole, rather than the
    // stretches the pass finds: what those stretches are checked against.
    bool whole = false;
    // The longest run of "0" in a text searched for.
    size_t zeros = 0;
    // Whether a text searched for holds white space: the text itself is
    // then also read with its white space collapsed.
    bool spaces = false;
    // Bytes of the longest text searched for that holds a space, where
    // known (0: `reach`).
    size_t spaced_reach = 0;
    // A byte that no text searched for holds, other than white space, or
    // -1: where one is known, a view's white space is collapsed only as
    // far as `spaced_reach` about each run it changes, those stretches
    // one view with that byte between them.
    int separator = -1;
    // Where known, the bytes that stand right before a space in a text
    // searched for, and right after one, the last entry of each whether a
    // space starts such a text (or ends one): a run the collapse changes
    // is read only between two bytes that may stand so about the space it
    // becomes.
    const std::array<bool, 257>* before_space = nullptr;
    const std::array<bool, 257>* after_space = nullptr;
};

// Calls `each` with the views of `text` that differ from it: decoded by one
// to three decoders in a row, then, where not ASCII, in NFC and in NFKC.
// A view covers a stretch of the text where some reading may spell a text
// searched for, with `reach` bytes and more around it so the decoders find
// their footing. A view counts what its escapes decode to: the zeros that
// pad a numeric escape and the white space between MIME words are read,
// not kept. Views are taken in pieces of bounded size, and a piece has at
// most a bounded number of views, so memory stays bounded whatever the
// text.
void for_each_decoded_view(std::string_view text, const ViewSearch& search,
                           const std::function<void(const DecodedView&)>& each);
// The same in `search.parts` parts at once: `each` is called with the
// part's number, by one thread at a time for a part, by several at once
// for different parts.
void for_each_decoded_view(std::string_view text, const ViewSearch& search,
                           const std::function<void(size_t part, const DecodedView&)>& each);

}  // namespace mendrel
