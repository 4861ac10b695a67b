#pragma once
// A text the browser hands in pieces, masked as the one text it is. The
// browser splits a long text into text nodes of its own size, a page builds
// one from several nodes and elements, and each reader takes the pieces as
// they come: masked one by one, a secret the split runs through is found in
// neither, and each piece keeps its half.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/mask/secrets.hpp"

namespace mendrel {

// The pieces masked as the text they make one after another: each keeps
// its part of every mask, so a piece that holds part of a secret has that
// part masked (a secret across two pieces shows as a mask in each). The
// pieces a form of a secret runs across are masked together, the others
// each alone, so values that only touch where two pieces meet keep each its
// own mask in its own piece. Only mask_overlap() bytes either side of where
// two pieces meet are read to tell, counted as a cut counts them (a run of
// padding that decodes to nothing counts as one), so the masking costs
// about what the pieces are long.
std::vector<std::string> redact_pieces(const Secrets& secrets, const std::vector<std::string_view>& pieces);

// The same in place; `stop` (when given) is asked before each piece and
// about every 64 KiB of a long one, and false is returned once it says so,
// every piece left as it was.
bool redact_pieces_in_place(const Secrets& secrets, const std::vector<std::string*>& pieces,
                            const std::function<bool()>* stop = nullptr);

}  // namespace mendrel
