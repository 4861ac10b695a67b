#pragma once
// One kind of masking (a run's texts, the lower-cased ones, slugs): its
// patterns' index (pattern_index.hpp), the trie the pass before the decoded
// views walks (spelling_trie.hpp), both built once, and the loop that masks
// a text with them: it runs the index at each place of the text, takes in
// what the decoded views found, joins the occurrences that overlap or touch
// into one span and writes each span's masks, reading only what a cut
// keeps.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/mask/pattern_index.hpp"

namespace mendrel {

class Secrets;
class SpellingTrie;

// Thrown by a masking told to stop, caught where it was started.
struct MaskStopped {};

// What the masking of a long text (16 KiB or more) names itself, as held
// work (core/handler_watch.hpp): a runtime's thread must not do it.
inline constexpr const char* kLongMaskingWork = "masking a long text";

class PatternMasking {
public:
    // A pattern for the secret of index `secret`; an empty one is left out.
    void add(std::string text, uint32_t secret) { index_.add(std::move(text), secret); }
    // Builds the index and, with `decode` (the decoded views of a text are
    // searched too), the trie of the pass.
    void build(bool decode);

    bool empty() const { return index_.empty(); }
    // The patterns, once built: sorted, no two equal.
    const std::vector<PatternIndex::Pattern>& patterns() const { return index_.patterns(); }

    // How far past a cut a text is read so that whatever the cut runs
    // through is found whole: the longest pattern, or the longest stretch
    // of a text a decoded view finds one in (as the views' own pieces
    // overlap).
    size_t overlap() const;

    // `text` with every occurrence of every pattern masked. Occurrences
    // that overlap or touch are masked as one span, written as the masks
    // (`masks`, by secret) of each secret in it, in the order of its first
    // byte there; an occurrence inside another one adds nothing (a value
    // that holds another is masked whole, under its own name). Only its
    // bytes [from, keep): an occurrence that starts before `keep` and ends
    // after `from` is masked whole, and nothing of the text outside is
    // written. The caller hands overlap() bytes either side of the part
    // where the text goes on. `stop`, when given, is asked now and then and
    // ends the masking (MaskStopped).
    std::string mask(std::string_view text, const std::vector<std::string>& masks,
                     size_t keep = std::string_view::npos, const std::function<bool()>* stop = nullptr,
                     size_t from = 0) const;

    // Where `text` holds a secret: each span masking would write (as
    // mask() joins occurrences), with the masks it would write there.
    struct Span {
        size_t begin, end;
        std::string masks;
    };
    std::vector<Span> spans(std::string_view text, const std::vector<std::string>& masks,
                            const std::function<bool()>* stop = nullptr) const;

private:
    // The same masking with the decoded views read from each text whole
    // rather than from the stretches the pass finds (ViewSearch::whole):
    // what those stretches are checked against, by the tests' seam alone.
    friend std::string redact_text_whole_for_testing(const Secrets& secrets, std::string_view text);
    PatternMasking reading_whole_texts() const;

    // An occurrence found in a decoded view: the bytes of the text it came
    // from.
    struct Hit {
        uint32_t begin, end, secret;
    };
    // An occurrence of a pattern in the text itself: where it starts.
    struct Occurrence {
        size_t at;
        const PatternIndex::Pattern* pattern;
    };
    // A piece of a value next to a cut mark: where it ends (or starts) and
    // its secret.
    struct CutOff {
        size_t at;
        uint32_t secret;
    };

    std::vector<Hit> decoded_hits(std::string_view text, const std::function<bool()>* stop) const;
    std::string mask_part(std::string_view text, const std::vector<std::string>& masks, size_t keep,
                          const std::function<bool()>* stop, size_t from = 0,
                          std::vector<Span>* spans = nullptr) const;
    std::optional<CutOff> cut_off_end(std::string_view text) const;
    std::optional<CutOff> cut_off_start(std::string_view text, size_t from) const;

    PatternIndex index_;
    std::shared_ptr<const SpellingTrie> spelling_;  // the patterns, for the pass before the views
    bool decode_ = false;                           // decoded views are searched too
    bool cut_mark_in_patterns_ = false;             // a pattern holds "…"
    bool whole_texts_ = false;                      // the views read each text whole
    int separator_ = -1;                            // a byte no pattern holds (ViewSearch::separator)
};

}  // namespace mendrel
