#pragma once
// The one maker of MaskedText: a run's or a session's text masked with its
// secrets and cut to the bound of where it goes. Every writer of what
// leaves the agent takes the texts it makes (core/masked_text.hpp).

#include <cstddef>
#include <string_view>

#include "core/masked_text.hpp"
#include "runner/mask/secrets.hpp"

namespace mendrel {

// What a viewer, a log line or an answer keeps of one short text (an
// address, a title, a name, a line, a message).
inline constexpr size_t kShownTextBound = 1024;

class TextMasker {
public:
    // `text` masked and cut to `max_bytes` (ending in "…" when cut); only
    // what is kept, and the overlap past it, is read.
    static MaskedText cut(const Secrets& secrets, std::string_view text, size_t max_bytes = kShownTextBound);
    // The bytes [begin, end) of `text` (a line of it), masked as they stand
    // in the whole text, and cut.
    static MaskedText cut_part(const Secrets& secrets, std::string_view text, size_t begin, size_t end,
                               size_t max_bytes = kShownTextBound);
    // `text` masked whole: for a text whose length its maker bounds already
    // (an answer's snapshot, a result's field after the run's own cut).
    static MaskedText whole(const Secrets& secrets, std::string_view text);
    // A name a file will be given (a kept download's): each form of a
    // secret becomes "secret-NAME", so the name stays one a file can have.
    static MaskedText file_name(const Secrets& secrets, std::string_view name);
    // A slug made from a text (an evidence part's): the slug of every value
    // becomes "secret-NAME".
    static MaskedText slug(const Secrets& secrets, std::string_view slug);
    // A text of a result the runner handed back, which its run masked at
    // its end (every result is): only cut here.
    static MaskedText of_result(std::string_view text, size_t max_bytes = kShownTextBound);
    // A text the runner wrote itself from its own words, with none of a
    // run's text in it; a literal only.
    template <size_t N>
    static MaskedText fixed(const char (&text)[N]) {
        return MaskedText(std::string(text, N - 1));
    }
};

}  // namespace mendrel
