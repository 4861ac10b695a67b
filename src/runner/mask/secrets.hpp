#pragma once
// A run's secret values and their masking.
//
// Built once per run and shared by everything that masks: every form of
// every value (secrets_forms.hpp) is made when the value is built, never per
// masked text, and a text is masked in one pass over it. Copies share one
// immutable table.
//
// A text reaches the table through four steps, in this order, each in the
// files named for it (door_*, pass_*, views_*, cut_*). The door
// (door_received_bytes.hpp, redact_bytes below): bytes from outside are
// masked in the charset their sender names, before anything converts
// them. The pass (pass_spelled_stretches.hpp): one walk over the text
// finds the stretches where some reading of its escapes may spell a form,
// so only those are decoded; its scan holds the trie's states under way
// (pass_states.hpp), reads the escapes at a place through its own escape
// readers (pass_escapes.hpp, pass_readings.hpp, pass_named_references.hpp)
// and passes over the places where nothing could start
// (pass_quiet_places.hpp). The decoded views (views_decoded.hpp): what
// those stretches mean, read through every decoder, each find masked where
// it came from. The cut (redact_cut and redact_part below,
// cut_kept_parts.cpp): what a run keeps of a long text, read
// mask_overlap() bytes past its ends, that overlap counted in what the
// views decode, so a form the cut runs through is masked whole.
//
// The automata stand apart from the scans that walk them, each built once
// from the forms: the spelling trie (spelling_trie.hpp) that the pass
// walks, and the pattern index (pattern_index.hpp) that the masking loop
// (pattern_masking.hpp) runs at each place of a text and of its views. The
// table of one Secrets value, shared by its copies, is secrets_table.hpp.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel {

struct SecretsTable;

// A stretch [begin, end) of a text that masking replaces, and what it
// writes there.
struct SecretSpan {
    size_t begin, end;
    std::string masks;
};

class Secrets {
public:
    using Table = std::map<std::string, std::string>;

    // More values by name; one name may have several.
    using Forms = std::multimap<std::string, std::string>;

    // No secrets: masking leaves every text as it is.
    Secrets() = default;
    // The values by name and the `extra` ones whose names `values` lacks; an
    // `extra` value under a name `values` (or an `extra` value before it)
    // holds is one more form of it.
    explicit Secrets(Table values, const Forms& extra = {});
    // The secrets of `base` with `literal` forms of them by name, masked
    // only as they stand (the DevTools' residues of a value's bytes), not in
    // every form of them: one table of its own, which takes the forms of
    // `base` as they are rather than making them again.
    static Secrets with_literal_forms(const Secrets& base, const Forms& literal);

    const Table& values() const;
    // No secret at all, not even one with an empty value.
    bool empty() const;
    // Nothing to mask: no secret has a non-empty value.
    bool masks_nothing() const;

private:
    friend std::string redact_text(const Secrets& secrets, std::string_view text);
    friend std::string redact_text_whole_for_testing(const Secrets& secrets, std::string_view text);
    friend std::string redact_lowered(const Secrets& secrets, std::string_view text);
    friend std::string lower_outside_masks(const Secrets& secrets, std::string_view masked);
    friend std::string redact_file_name(const Secrets& secrets, std::string_view name);
    friend std::string redact_slug(const Secrets& secrets, std::string_view slug);
    friend std::string redact_part(const Secrets& secrets, std::string_view text, size_t begin, size_t end);
    friend size_t mask_overlap(const Secrets& secrets);
    friend std::vector<SecretSpan> secret_spans(const Secrets& secrets, std::string_view text);
    friend Secrets devtools_residues(const Secrets& secrets);
    friend std::optional<std::string> redact_text_until(const Secrets& secrets, std::string_view text,
                                                        const std::function<bool()>& stop);

    struct LiteralForms {
        const Forms& forms;
    };
    Secrets(const Secrets& base, LiteralForms literal);

    std::shared_ptr<const SecretsTable> data_;
};

// How many tables of secret forms this process has built (each Secrets
// made from values of which one at least is not empty; none for a copy, nor
// for values that mask nothing): what a test counts to see that a run
// builds its table once and shares it, and none when it has nothing to mask.
size_t secrets_tables_built_for_testing();

// The name the building of a table gives its work (HeldWork): a runtime
// thread that builds one is seen doing it.
inline constexpr const char* kSecretsTableWork = "building a secrets table";

// Every non-empty secret value in `text`, and its URL-encoded forms (form
// encoding, and the same with "%20" for "+"), replaced by "<secret:NAME>",
// longer patterns first so that a value containing another is masked whole.
// Builds the patterns for this one call: a run masks with its Secrets value,
// whose patterns are made once.
std::string redact_text(const std::map<std::string, std::string>& secrets, std::string_view text);

// Every form of every secret value in `text` replaced by "<secret:NAME>".
// Occurrences that overlap or touch are one span: the masks of its secrets
// by first byte (one inside another adds none; a value two names share shows
// the first name). Costs what the text is long: a text that is kept cut goes
// through redact_cut instead.
std::string redact_text(const Secrets& secrets, std::string_view text);

// For tests: `text` masked as redact_text masks it, with the decoded views
// read from the whole text rather than from the stretches the pass finds,
// so that what the pass hands the decoders can be compared with what they
// find in the whole text.
std::string redact_text_whole_for_testing(const Secrets& secrets, std::string_view text);

// What a run keeps of a text it cuts, masked: a text of at most `max_bytes`
// bytes whose masking fits them stays whole; else the masked text is cut at
// the last character boundary that leaves room for `mark`, and ends in it.
// Only the bytes before the cut and mask_overlap() bytes past it are read,
// so the masking costs what is kept, not what was sent, and a form of a
// secret that the cut runs through is masked whole on the kept side. Every
// cut of a text the run keeps goes through here.
std::string redact_cut(const Secrets& secrets, std::string_view text, size_t max_bytes,
                       std::string_view mark = "\u2026");

// The same for the bytes [begin, end) of `text` (a line of it), masked as
// they stand in the whole text.
std::string redact_cut(const Secrets& secrets, std::string_view text, size_t begin, size_t end, size_t max_bytes,
                       std::string_view mark = "\u2026");

// The bytes [begin, end) of `text` with the secrets masked as they stand in
// the whole text: a form of a secret that runs across either end is masked
// whole on the kept side, and only mask_overlap() bytes either side are
// read.
std::string redact_part(const Secrets& secrets, std::string_view text, size_t begin, size_t end);

// Where masking `text` would write masks, in order, without the text
// itself written: what a door that read bytes in a charset of their own
// masks back in those bytes.
std::vector<SecretSpan> secret_spans(const Secrets& secrets, std::string_view text);

// How much past a cut redact_cut reads: the most a text can take up of one
// form of a secret that masking finds, in what the text's escapes decode
// to. 0 with nothing to mask.
size_t mask_overlap(const Secrets& secrets);

// Where the bytes of `text` from `at` on (back from `at`, for the _back
// one) hold `units` of what its escapes decode to, or the text's end (its
// start): the zeros that pad a numeric escape and the white space between
// MIME words count as one, as the decoded views count them, so a value
// padded past a cut is read whole however long its padding. So do such
// runs written with escapes (`&#48;` for the zeros inside a reference,
// `%3D%0D%0A` for a soft line break, `&#32;` between MIME words) as far as
// 64 KiB from `at`.
size_t decoded_reach(std::string_view text, size_t at, size_t units);
size_t decoded_reach_back(std::string_view text, size_t at, size_t units);

// Both reaches from `at`, and the bytes [seen_from, seen_to) the rule read
// to tell them: a text that stands on past either end of those would reach
// as far (how a piece's edge tells that it took enough of its neighbours).
struct DecodedStretch {
    size_t begin, end;
    size_t seen_from, seen_to;
};
DecodedStretch decoded_stretch(std::string_view text, size_t at, size_t units);

// redact_text for a text of any length whose masking must end when the run
// does: `stop` is asked now and then (about every 64 KiB walked, and before
// each decoded view), and none is returned once it says so.
std::optional<std::string> redact_text_until(const Secrets& secrets, std::string_view text,
                                             const std::function<bool()>& stop);

// How a byte string from outside holds its text, as far as masking it
// needs to know: in a charset of single bytes or UTF-8 (masked as every one
// of UTF-8 and every legacy charset at once), or in UTF-16 of either byte
// order, as a charset label or a byte-order mark says.
enum class ByteCharset { single_or_utf8, utf16le, utf16be };

// A byte string from outside (a body, a header, a cookie, a frame) with
// every form of every secret masked in its own bytes, before anything
// converts it: in each charset a secret can take there, with the escapes
// the texts are read through. The masks are written in the bytes' own
// charset, so a later conversion (lossy UTF-8 among them) keeps each mask a
// mask and every other byte as it was. Bytes UTF-16 cannot read (an odd
// last byte, an unpaired surrogate) are kept as they are. None once `stop`
// says so, when given.
std::string redact_bytes(const Secrets& secrets, std::string_view bytes,
                         ByteCharset charset = ByteCharset::single_or_utf8);
std::optional<std::string> redact_bytes_until(const Secrets& secrets, std::string_view bytes, ByteCharset charset,
                                              const std::function<bool()>& stop);

// The same for a text the system lower-cased (an HTTP header name): the
// lower-cased forms are masked.
std::string redact_lowered(const Secrets& secrets, std::string_view text);

// A text masking wrote, lower-cased as the system lower-cases an HTTP header
// name, outside the masks it wrote: a mask keeps its secret's name as it is.
// What masks a name as sent and then lower-cases it: lower-cased first, a
// name would lose the forms masking finds (an escaped letter beside the
// others in their own case).
std::string lower_outside_masks(const Secrets& secrets, std::string_view masked);

// The same for a name a file will be given: each form becomes
// "secret-NAME" with the name as a slug, so the name stays one a file can
// have.
std::string redact_file_name(const Secrets& secrets, std::string_view name);

// A slug made from a text (lower-case letters, digits, "-" between): the
// slug of every value becomes "secret-NAME" with the name as a slug.
std::string redact_slug(const Secrets& secrets, std::string_view slug);

}  // namespace mendrel
