#pragma once
// Where, in a text, some reading of its escapes could spell a pattern.
//
// Reading a text through every decoder masking knows (views_decoded.hpp)
// costs many times reading it once, and most of a text dense in escapes
// spells nothing a run masks. One pass over the text follows every way its
// escapes can be read at once, nested and mixed as they come, with a trie
// of the patterns, and keeps only the stretches where a pattern may be
// spelled: only those are read through the decoders. The pass is looser
// than the decoders (it reads more ways than they do, never fewer), so a
// stretch it leaves out holds nothing a decoded view would find. Every
// character is also read decomposed (NFD, NFKD), whether the text holds it
// or escapes make it, byte by byte or whole, so a compatibility character
// or two normal forms at once inside escapes are found as the normal-form
// views find them.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/mask/pass_stretch.hpp"
#include "runner/mask/spelling_trie.hpp"

namespace mendrel {


// The stretches of `text`, in order and apart, outside which no reading of
// its escapes (one escape inside another, to any depth the decoders read,
// in any mix) spells a pattern of `trie`; none when nothing could. A
// stretch covers the escapes that would spell it, from the first byte of
// the first to the last byte of the last. `walked`, when given, is called
// after each 64 KiB of the text. With `parts` above one, the text is read
// in that many parts at once on the heavy lane's free threads (and the
// caller's): each pattern a reading of the whole text spells is in them.
// `spelled`, when given, is told which of the stretches' bytes a reading
// the pass followed spells a pattern in (in order, apart): the rest of a
// stretch is there because the pass could not follow every reading of it
// (a MIME word's head that escapes may write, readings past counting).
std::vector<Stretch> stretches_that_may_spell(std::string_view text, const SpellingTrie& trie,
                                              const std::function<void()>& walked = {}, size_t parts = 1,
                                              std::vector<Stretch>* spelled = nullptr);

}  // namespace mendrel
