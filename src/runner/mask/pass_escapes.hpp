#pragma once
// The decoders of the pass (pass_spelled_stretches.hpp): what the escapes that
// start at a place of a text spell, one inside another to the depth the
// decoded views read (percent-encoding, quoted-printable, HTML references,
// JavaScript and CSS escapes, mixed as they come), each reading with where
// it ends. Takes the text and a place in it; gives the readings there
// (pass_readings.hpp), kept for the places near, and the stretches it
// cannot follow precisely to the findings, for the decoded views to read.

#include <array>
#include <cstddef>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/pass_named_references.hpp"
#include "runner/mask/pass_readings.hpp"
#include "runner/mask/pass_zero_runs.hpp"

namespace mendrel::spelling {

class EscapeReader {
public:
    // Reads `text`, telling `findings` where it cannot follow every
    // reading. One reader per pass; what a thread's readers keep of the
    // places they read is reused by the next.
    EscapeReader(std::string_view text, Findings& findings);

    // Whether the readings at `pos` are kept (an earlier escape's deeper
    // reading read them).
    bool read_once(size_t pos) const { return first_read_[pos % kCachePlaces] == base_ + pos; }

    // Whether none of the leads an escape read straight makes starts a
    // deeper escape, `depth` deep: then its readings are the same at every
    // depth.
    bool nothing_deeper(const Few<Read, 4>& leads, int depth = kDepth - 1);

    // Whether the escape at `at`, where a run of digits read straight
    // meets it, makes nothing the run or what closes it could take (a
    // digit, ";", "}", white space, a backslash), read straight itself,
    // nor a lead that starts a deeper escape: then the run ends before it
    // at every depth. An escape read so does not look past its own run.
    bool goes_on_nothing(size_t at);

    static constexpr size_t kNoRaw = std::string_view::npos;

    // The MIME word at `pos` (escape_syntax::q_word_at), read once for the
    // places near: the pass asks of the same word where it stands, where
    // one before it ends, and where a head's close is looked for.
    std::optional<escape_syntax::QWord> word_at(size_t pos) {
        if (pos + 1 >= t_.size() || t_[pos] != '=' || t_[pos + 1] != '?') return std::nullopt;
        KnownWord& known = words_[pos % kWords];
        if (known.pos != pos) known = KnownWord{pos, escape_syntax::q_word_at(t_, pos)};
        return known.word;
    }
    // The "=?" at `pos`, written as it is, where its bytes are no MIME word
    // as they stand: a mark of its head or its close may be escaped
    // ("=?utf-8%3FB?...?=", "=?utf-8?B?...%3F="), and the decoders read
    // the word once the escapes are read. Where a head's close may follow,
    // the stretch goes to them. An "=?=" whose "?=" closes a word as it
    // stands begins none: the decoders read that word first.
    void head_escaped_after(size_t pos) {
        if (word_at(pos) || closes_word(pos + 1)) return;
        if (!in_loose_words(pos) && may_go_on_as_word(pos + 2, kDepth - 1)) loose_word(pos);
    }
    // The MIME word that stands as it is and whose text ends at the "?" at
    // `q`, its head at or past `lowest`, if one does. The look back ends
    // at the "?" before `q`, so that the looks at the closes of a text
    // read each byte once.
    std::optional<escape_syntax::QWord> word_closing_at(size_t q, size_t lowest = 0);
    // Where the white space after a MIME word ends when another word
    // follows it (escape_syntax::next_word_after), or none.
    std::optional<size_t> next_word_after(size_t k) {
        size_t next = k;
        while (next < t_.size() && (t_[next] == ' ' || t_[next] == '\t' || t_[next] == '\r' || t_[next] == '\n')) ++next;
        if (next > k && next < t_.size() && word_at(next)) return next;
        return std::nullopt;
    }

    // What the escapes that start at `pos` spell, read up to `depth` deep.
    const Units& readings(size_t pos, int depth);

    // readings(pos, kDepth), told from the readings one shallower where
    // the deepest reading would make nothing more: read, kept and fed the
    // same, reading by reading.
    const Units& deepest_readings(size_t pos);

    // The escape at `pos` read straight from its bytes, where none of the
    // bytes it reads is a lead (the common case: the reading is then the
    // same at every depth). False where the general reading must do it.
    template <class Out>
    bool shallow_direct(size_t pos, Out& out) {
        const std::string_view t = t_;
        const size_t n = t.size();
        auto lead_at = [&](size_t k) { return k < n && kLead[static_cast<unsigned char>(t[k])]; };
        auto any_lead = [&](size_t from, size_t to) {
            for (size_t k = from; k < to && k < n; ++k)
                if (kLead[static_cast<unsigned char>(t[k])]) return true;
            return false;
        };
        // A run of digits of `base` from `from`, at most `most` (0: any):
        // its end and value; none where a lead stops it early. With
        // `after_backslash` (the digits right after the backslash of the
        // escape at `pos`, as they stand), a backslash ends the run at
        // every depth: an escape it starts is read only by a decoder that
        // reads backslashes, and that decoder reads this escape too, in
        // the same layer, so nothing it makes can join these digits.
        auto run = [&](size_t from, int base, size_t most, uint32_t& value, bool after_backslash = false) -> std::optional<size_t> {
            auto digit = [base](char c) { return base == 16 ? escape_syntax::hex_value(c) : (c >= '0' && c < '0' + base ? c - '0' : -1); };
            size_t k = from;
            value = 0;
            while (k < n && (most == 0 || k - from < most) && digit(t[k]) >= 0)
                value = std::min<uint32_t>(value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit(t[k++])), 0x110000);
            if (after_backslash && k < n && t[k] == '\\') return k;
            if ((most == 0 || k - from < most) && lead_at(k) && !goes_on_nothing(k)) return std::nullopt;
            return k;
        };
        // The four hex digits of a UTF-16 unit from `from` (after "%u" or
        // "\u"); false where the general reading must read them: a lead
        // among them, or the first half of a pair.
        auto utf16_at = [&](size_t from) {
            if (any_lead(from, from + 4)) return false;
            if (!escape_syntax::is_hex(t, from, 4)) return true;
            const uint32_t v = escape_syntax::hex_number(t, from, 4);
            if (v >= 0xD800 && v <= 0xDBFF) return false;
            if (!escape_syntax::is_surrogate(v)) put_char(out, v, from + 4);
            return true;
        };
        switch (t[pos]) {
            case '+':
            case '_': out.add(" ", pos + 1); return true;
            case '%': {
                // The byte after the first is read only after a hex digit.
                if (lead_at(pos + 1)) return false;
                if (pos + 1 < n && escape_syntax::hex_value(t[pos + 1]) >= 0 && lead_at(pos + 2)) return false;
                if (escape_syntax::is_hex(t, pos + 1, 2)) put_byte(out, escape_syntax::hex_number(t, pos + 1, 2), pos + 3);
                if (pos + 1 < n && (t[pos + 1] == 'u' || t[pos + 1] == 'U')) return utf16_at(pos + 2);
                return true;
            }
            case '=': {
                if (lead_at(pos + 1)) return false;
                if (pos + 1 < n && t[pos + 1] == '?') return true;  // a MIME word, read where it stands
                if (pos + 1 < n && (escape_syntax::hex_value(t[pos + 1]) >= 0 || t[pos + 1] == '\r') && lead_at(pos + 2)) return false;
                if (escape_syntax::is_hex(t, pos + 1, 2)) put_byte(out, escape_syntax::hex_number(t, pos + 1, 2), pos + 3);
                if (pos + 1 < n && t[pos + 1] == '\n') out.add_through(pos + 2);
                if (pos + 2 < n && t[pos + 1] == '\r' && t[pos + 2] == '\n') out.add_through(pos + 3);
                return true;
            }
            case '&': {
                if (pos + 1 >= n) return true;
                if (lead_at(pos + 1)) return false;
                if (t[pos + 1] == '#') {
                    if (lead_at(pos + 2)) return false;
                    const bool hex = pos + 2 < n && (t[pos + 2] == 'x' || t[pos + 2] == 'X');
                    const size_t from = hex ? pos + 3 : pos + 2;
                    uint32_t v = 0;
                    const auto end = run(from, hex ? 16 : 10, 0, v);
                    if (!end) return false;
                    if (*end > from) {
                        const char32_t c = escape_syntax::html_number(v);
                        put_char(out, c, *end);
                        if (*end < n && t[*end] == ';') put_char(out, c, *end + 1);
                    }
                    return true;
                }
                if (!escape_syntax::is_ascii_alpha(t[pos + 1])) return true;
                size_t k = pos + 1;
                while (k < n && k - (pos + 1) < 32 && escape_syntax::is_ascii_alnum(t[k])) ++k;
                if (k - (pos + 1) < 32 && lead_at(k)) return false;
                named(t.substr(pos + 1, k - (pos + 1)), k, pos + 1, out);
                return true;
            }
            case '\\': {
                if (pos + 1 >= n) return true;
                const char d = t[pos + 1];
                if (kLead[static_cast<unsigned char>(d)]) return false;
                switch (d) {
                    case 'b': out.add("\b", pos + 2); break;
                    case 'f': out.add("\f", pos + 2); break;
                    case 'n': out.add("\n", pos + 2); break;
                    case 'r': out.add("\r", pos + 2); break;
                    case 't': out.add("\t", pos + 2); break;
                    case 'v': out.add("\v", pos + 2); break;
                    case '\n': out.add_through(pos + 2); return true;
                    case '\r':
                        out.add_through(pos + 2);
                        if (pos + 2 < n && t[pos + 2] == '\n') out.add_through(pos + 3);
                        return true;
                    case 'x':
                        if (any_lead(pos + 2, pos + 4)) return false;
                        if (escape_syntax::is_hex(t, pos + 2, 2)) put_char(out, escape_syntax::hex_number(t, pos + 2, 2), pos + 4);
                        return true;
                    case 'u': {
                        if (pos + 2 < n && t[pos + 2] == '{') {
                            uint32_t v = 0;
                            const auto end = run(pos + 3, 16, 0, v);
                            if (!end) return false;
                            if (*end > pos + 3 && *end < n && t[*end] == '}' && v <= 0x10FFFF && !escape_syntax::is_surrogate(v))
                                put_char(out, v, *end + 1);
                            return true;
                        }
                        return utf16_at(pos + 2);
                    }
                    default: break;
                }
                if (d >= '0' && d <= '7') {
                    uint32_t v = 0;
                    const auto end = run(pos + 1, 8, d <= '3' ? 3 : 2, v, true);
                    if (!end) return false;
                    put_char(out, v, *end);
                }
                if (escape_syntax::hex_value(d) >= 0) {
                    uint32_t v = 0;
                    const auto end = run(pos + 1, 16, 6, v, true);
                    if (!end) return false;
                    css_hex(v, *end, out);
                }
                return true;
            }
            default: return false;
        }
    }

    // A named reference: `name` (from `from`, ending at `end`), with its
    // ";" where one follows, or a legacy name that starts it.
    template <class Out>
    void named(std::string_view name, size_t end, size_t from, Out& out) {
        const NamedValues& values = named_values(name);
        if (end < t_.size() && t_[end] == ';' && values.with_semi) {
            out.add(*values.with_semi, end + 1);
            for (const auto& d : values.with_semi_decomposed) out.add(d, end + 1);
        }
        for (const auto& [value, len] : values.legacy) out.add(value, from + len);
        for (const auto& [value, len] : values.legacy_decomposed) out.add(value, from + len);
    }
private:
    // Whether a lead `lead` that an escape makes, ending at `e`, starts
    // no deeper escape at any depth: the first character read after it,
    // `depth` deep (the byte there, or what a straight escape there makes,
    // and what the leads that escape makes start one shallower), can go on
    // none of the escapes the lead starts.
    bool escapes_nothing_after(char lead, size_t e, int depth);

    // The single ASCII characters readable at `pos` with escapes up to
    // `depth` deep: the byte itself, and what escapes there spell.
    template <class F>
    void each_ascii(size_t pos, int depth, F&& f);

    // Where the run of characters `accept` takes from `pos` (at most
    // `most`; 0: any number) ends when the bytes as they stand are all
    // there is to it: no byte of it, nor the one after it, is one an
    // escape may stand in. kNoRaw where escapes may change it.
    template <class Accept>
    size_t raw_run_end(size_t pos, int depth, size_t most, Accept&& accept);

    struct Digits {
        uint32_t value;
        size_t end;
    };

    using Paths = Few<Digits, kMostPaths>;

    // The values of `count` hex digits from `pos`, and where each reading
    // of them ends.
    Paths hex_digits(size_t pos, int depth, int count, size_t at);

    // A number of any length in `base` from `pos` (at most `most` digits;
    // 0: any number), read as far as it goes along each reading: its value
    // (past Unicode it stays past it) and where it ends. Leading zeros are
    // read as what they are, nothing, however many.
    Paths numbers(size_t pos, int depth, int base, size_t most, size_t at);

    // The names of letters and digits (at most 32) that start at `pos`,
    // along each reading, with where each of their characters ends.
    struct Name {
        std::string text;
        size_t ends[32];
    };

    template <class F>
    void each_name(size_t pos, int depth, size_t at, F&& f);

    // Whether the readings at `pos` kDepth deep are those one shallower
    // (kept, and not the same at every depth), reading by reading: no
    // lead they make, nor the lead at `pos` read again, begins an escape
    // that makes anything more.
    bool deepest_adds_nothing(size_t pos);

    // readings() where they are not kept yet: read and kept.
    const Units& read_and_keep(size_t pos, int depth);

    // Fills `out` with the readings at `pos` up to `depth` deep; whether
    // they hold a lead the readings one shallower do not.
    bool compute(size_t pos, int depth, Units& out);

    // A CSS hex escape's character, ending at `end` or taking the one white
    // space after it.
    template <class Out>
    void css_hex(uint32_t v, size_t end, Out& out) {
        const char32_t c = v == 0 || v > 0x10FFFF || escape_syntax::is_surrogate(v) ? 0xFFFD : v;
        put_char(out, c, end);
        if (end >= t_.size()) return;
        const char w = t_[end];
        if (is_css_space(w)) put_char(out, c, end + 1);
        if (w == '\r' && end + 1 < t_.size() && t_[end + 1] == '\n') put_char(out, c, end + 2);
    }

    void after_lead(size_t pos, char lead, size_t e, int depth, bool raw, Units& out);

    // A UTF-16 unit written after "u" (and its low half after `prefix` and
    // "u", as a pair is written), as a character.
    void utf16_unit(size_t pos, size_t e, int depth, char prefix, Units& out);

    void percent(size_t pos, size_t e, int depth, Units& out);

    void backslash(size_t pos, size_t e, int depth, Units& out);

    void reference(size_t pos, size_t e, int depth, Units& out);

    void quoted(size_t pos, size_t e, int depth, bool raw, Units& out);
    // Whether what stands from `e` on (after the "=?" of a MIME word an
    // escape spelled) may go on as a word's head: a charset, "?", "Q" or
    // "B", "?". Only then do the decoders read the place.
    bool may_go_on_as_word(size_t e, int depth);
    // Whether the characters read from `q` on, `depth` deep, are a head's
    // close: "?", "Q" or "B", "?", one right after another (but for what
    // reads as nothing between them). Kept for the places last asked.
    bool head_closes_at(size_t q, int depth);
    // What the bytes after a "?" at `q` tell of a head's close there
    // without reading any escape: a byte that is no lead reads as itself
    // alone, at every depth (white space too: no decoder reads it as
    // nothing inside a head). kCloses where "Q" or "B" and "?" follow as
    // they stand, kNone where a byte as it stands goes on with neither,
    // kUnknown where an escape must be read (or `q` holds no "?").
    enum class PlainClose : uint8_t { kUnknown, kNone, kCloses };
    PlainClose plain_head_close(size_t q) const {
        const std::string_view t = t_;
        const size_t n = t.size();
        if (q >= n || t[q] != '?') return PlainClose::kUnknown;
        auto plain = [](char c) { return !kLead[static_cast<unsigned char>(c)]; };
        auto encoding = [](char c) { return c == 'Q' || c == 'q' || c == 'B' || c == 'b'; };
        if (q + 1 >= n) return PlainClose::kNone;
        const char c1 = t[q + 1];
        if (!plain(c1)) return PlainClose::kUnknown;
        if (!encoding(c1)) return PlainClose::kNone;
        if (q + 2 >= n) return PlainClose::kNone;
        const char c2 = t[q + 2];
        if (c2 == '?') return PlainClose::kCloses;
        return plain(c2) ? PlainClose::kNone : PlainClose::kUnknown;
    }
    // Whether the escape read from `k` on, where it gives the first digit
    // of the "=" before it, may make one of `digits`, or nothing (a line
    // break, which makes that "=" a soft break read past): told from the
    // bytes, the "=" in a row before a byte each read as they stand, and
    // another escape read straight.
    bool may_make_digit(size_t k, std::string_view digits, int deep = 4);
    // Whether no head's close begins at the "?" at `q` that an "=" follows,
    // told from the digit that "=" would read ("Q" is "=51", "B" "=42" ...).
    bool no_close_after_equals(size_t q) {
        return q + 2 < t_.size() && t_[q] == '?' && t_[q + 1] == '=' && t_[q + 2] != '?' &&
               !may_make_digit(q + 2, "4567");
    }
    // Whether the "?" at `r` is the second or third "?" of a MIME word that
    // stands as it is from `from` on, with a charset of letters, digits
    // and "-": then no reading begins the close of a head read before the
    // word there.
    bool inner_mark_of_word(size_t r, size_t from);
    // Where the latest such word that holds `r` begins, or SIZE_MAX.
    size_t latest_inner_word(size_t r);
    // Whether the "?" at `q` closes a MIME word that stands as it is (one
    // whose text, a few hundred bytes at most, ends there).
    bool closes_word(size_t q);
    // The places a reading that ends at `at` goes on from inside a MIME
    // word's head: `at`, and past what reads as nothing after it (a soft
    // line break, a line continuation, an empty word; not white space,
    // which a head never holds, nor do the decoders drop it there). False
    // where there are more than are kept.
    bool past_nothing(size_t at, int depth, Few<size_t, 16>& out);
    struct HeadClose {
        size_t pos = SIZE_MAX;
        uint8_t known = 0, closes = 0;  // a bit per depth
        bool word_known = false;
        size_t word = SIZE_MAX;  // latest_inner_word() of the place, once known
    };
    static constexpr size_t kHeadCloses = 8192;
    std::vector<HeadClose> head_closes_;  // made once a place asks
    // The last look for a head's close that found none, at each depth:
    // where it began and ended, and the inner marks it passed over (with
    // the word each is a mark of), in order, and the earliest of their
    // words; and where the last look that found one began, and the close
    // it found.
    struct InnerMark {
        size_t at, word;
    };
    struct WordLook {
        size_t e = SIZE_MAX, last = 0;
        std::vector<InnerMark> passed;
        size_t earliest_word = SIZE_MAX;
        size_t close_from = SIZE_MAX, close = 0;
    };
    std::array<WordLook, 8> word_looks_;
    // Where, from a place on, the bytes may spell a MIME word's head, read
    // in blocks of places, each once (the places near one another ask of
    // the same bytes); the few blocks last read are kept.
    class WordHeads {
    public:
        bool may_go_on(std::string_view t, const ZeroRuns& padding, size_t e);

    private:
        static constexpr size_t kBlock = 4096;
        static constexpr size_t kBlocks = 4;
        static constexpr uint32_t kNone = UINT32_MAX;
        // A place of a block that begins a head, and how far past it the
        // head closes.
        struct Head {
            uint16_t at;
            uint32_t reach;
        };
        struct Block {
            size_t block = SIZE_MAX;
            std::vector<Head> heads;  // in order
        };
        void fill(std::string_view t, const ZeroRuns& padding, size_t block, Block& out);
        const Block& at(std::string_view t, const ZeroRuns& padding, size_t block);

        std::vector<Block> blocks_;  // made once a place asks
        // The head the last look that found one found, and where it
        // closes: the places near ask of the same head.
        size_t found_ = SIZE_MAX, found_close_ = 0;
        struct Mark {
            uint32_t at;
            bool question, encoding;
        };
        std::vector<Mark> marks_;  // the block's marks, as fill() reads them
    };

    // Which place's readings a slot of a depth keeps, and what is known of
    // them; the readings themselves are kept apart (in `kept`), so that
    // asking whether a place's are kept reads a few bytes.
    struct Slot {
        size_t pos = std::string_view::npos;
        bool same_deeper = false;  // the same at every depth from this one on
        bool touched = false;      // reading them read a lead byte after their own
    };

    struct KnownWord {
        size_t pos = std::string_view::npos;
        std::optional<escape_syntax::QWord> word;
    };
    // The words last read, kept by place: the looks back and ahead from
    // one place ask of words up to a few hundred bytes apart.
    static constexpr size_t kWords = 256;
    std::array<KnownWord, kWords> words_;

    std::string_view t_;
    Findings& findings_;
    // What a thread's readers reuse, one after another: the readings kept,
    // by depth and slot, laid out flat (each look at a slot is one step
    // from the reader).
    using Slots = std::array<std::array<Slot, kCachePlaces>, kDepth>;
    using Kept = std::array<std::array<Units, kCachePlaces>, kDepth>;
    struct Levels {
        Slots cache;
        Kept kept;  // each slot's readings
    };
    struct Workspace {
        std::unique_ptr<Levels> levels = std::make_unique<Levels>();
        std::array<size_t, kCachePlaces> first_read{};  // the places the first depth's readings are kept for
        size_t next_base = 1;
    };
    static Workspace& workspace();

    Workspace& work_;
    Slots& cache_;
    Kept& kept_;
    std::array<size_t, kCachePlaces>& first_read_;
    // The places a reader keeps are keyed by a base of its own, so what an
    // earlier reader of the thread left there is never taken for its.
    size_t base_ = 0;
    size_t read_through_ = 0;            // readings that make nothing being read past
    bool straight_nested_ = false;       // an escape is read straight where another's digits meet it
    bool touched_lead_ = false;          // a reading read a lead byte after its own
    bool deeper_seen_ = false;           // a reading read readings that go deeper
    std::array<std::vector<Name>, kDepth> name_paths_, name_next_;  // each depth's names being read
    WordHeads word_heads_;
    // The zeros that pad escapes, found once a head is looked for.
    ZeroRuns padding_;
    const ZeroRuns& padding() {
        padding_.read(t_);
        return padding_;
    }
    // The stretch around a place where a MIME word's head may begin goes to
    // the decoders, its reach counted with the padding of its escapes out,
    // and with the white space in it too (written as it is or escaped
    // once, a run of any length): a decoder joins the word to the words on
    // either side of such a run.
    //
    // Where such stretches, one touching the next, already make one longer
    // than kLongStretch (heads close together over a long text), the one
    // found reaches twice as far ahead: a head up to one reach past this
    // one, whose stretch that holds (in_loose_words), is not looked at
    // again. The stretch is one the decoders read as a long one either way.
    void loose_word(size_t at) {
        const ZeroRuns& runs = padding();
        const size_t reach = findings_.loose_reach();
        const size_t n = t_.size();
        const size_t near = std::min(n, runs.ahead(at, reach));
        size_t end = with_blank_runs(at, near);
        const size_t begin = loose_word_begin(at);
        if (word_run_.begin == SIZE_MAX || begin > word_run_.end) word_run_.begin = begin;
        word_run_.end = std::max(word_run_.end, end);
        if (word_run_.end - word_run_.begin > kLongStretch) {
            end = with_blank_runs(at, std::min(n, runs.ahead(at, 2 * reach)));
            word_run_.end = std::max(word_run_.end, end);
            covered_ = Covered{at, near, begin, end};
        }
        findings_.found(begin, end);
    }
    // Where the stretch loose_word(at) finds begins. Before `at`: each run
    // of white space found takes the stretch back as far again, and what
    // that takes in is read the same way.
    size_t loose_word_begin(size_t at) {
        size_t begin = padding().behind(at, findings_.loose_reach());
        for (size_t from = begin, to = at; from < to;) {
            const size_t extra = with_blank_runs(from, to) - to;
            to = from;
            from = from > extra ? from - extra : 0;
            begin = from;
        }
        return begin;
    }
    // Whether the stretch loose_word(pos) would find lies in one found
    // already: `pos` at most one reach past the head whose stretch reached
    // twice as far, and its begin no earlier. (Its end is no later: what
    // `ahead` and with_blank_runs give only grows with the place they start
    // at and the bytes they count.) The looks it saves may mark the
    // reading under way as one that reads deeper (touched_lead_,
    // deeper_seen_): it is marked so, which only reads it in more ways.
    bool in_loose_words(size_t pos) {
        if (covered_.end == 0 || pos < covered_.at || pos > covered_.within) return false;
        if (loose_word_begin(pos) < covered_.begin) return false;
        touched_lead_ = deeper_seen_ = true;
        return true;
    }
    // The stretches loose_word found, one touching the next, as one.
    Stretch word_run_{SIZE_MAX, 0};
    // The last one that reached twice as far: from the head at `at`, the
    // heads up to `within` lie in [begin, end).
    struct Covered {
        size_t at = 0, within = 0, begin = 0, end = 0;
    };
    Covered covered_;
    // `end`, moved on by the bytes of every run of white space (as it is
    // or escaped once) of kLong bytes or more from `from` on before it.
    size_t with_blank_runs(size_t from, size_t end) {
        for (size_t q = from; q < end;) {
            const Stretch run = blanks_.next(t_, q, end);
            if (run.begin >= end) break;
            end = std::min(t_.size(), end + (run.end - run.begin));
            q = run.end;
        }
        return end;
    }
    // The runs of white space of kLong bytes or more, found as the looks
    // ask, each byte read once: the looks of one part go on through the
    // text, and those near one another ask of the same bytes.
    class BlankRuns {
    public:
        // The first run that ends past `q` and begins before `end` (one
        // that begins at or past `end` where none does).
        Stretch next(std::string_view t, size_t q, size_t end) {
            if (q > to_ || q + kBehind < from_) {
                // Far from the bytes read: read afresh from here.
                runs_.clear();
                from_ = to_ = q;
            } else if (q < from_) {
                // Just before them: the bytes up to them read first.
                std::vector<Stretch> before;
                for (size_t j = q; j < from_;) {
                    const Stretch run = run_from(t, j);
                    if (run.end - run.begin >= ZeroRuns::kLong) before.push_back(run);
                    j = std::max(run.end, j + 1);
                }
                // A run read before that goes on into the first one kept is
                // the same run.
                if (!before.empty() && !runs_.empty() && before.back().end >= runs_.front().begin) runs_.erase(runs_.begin());
                to_ = std::max(to_, before.empty() ? to_ : before.back().end);
                runs_.insert(runs_.begin(), before.begin(), before.end());
                from_ = q;
            }
            for (;;) {
                auto it = std::upper_bound(runs_.begin(), runs_.end(), q,
                                           [](size_t x, const Stretch& r) { return x < r.end; });
                if (it != runs_.end()) return *it;
                if (to_ >= end || to_ >= t.size()) return Stretch{SIZE_MAX, SIZE_MAX};
                read(t, std::min(t.size(), std::max(end, to_ + 4096)));
            }
        }

    private:
        static constexpr size_t kBehind = 64 * 1024;  // read again from before the bytes read, at most
        // The white space in a row from `q` (none where `q` starts none).
        static Stretch run_from(std::string_view t, size_t q) {
            static constexpr std::array<bool, 256> kStarts = byte_set(" \t\r\n+%=&", false);
            if (!kStarts[static_cast<unsigned char>(t[q])]) return Stretch{q, q};
            return Stretch{q, q + escape_syntax::blanks_from(t, q)};
        }
        void read(std::string_view t, size_t until) {
            size_t q = to_;
            while (q < until) {
                const Stretch run = run_from(t, q);
                if (run.end - run.begin >= ZeroRuns::kLong && (runs_.empty() || runs_.back().end <= run.begin))
                    runs_.push_back(run);
                q = std::max(run.end, q + 1);
            }
            to_ = q;
        }
        size_t from_ = 0, to_ = 0;  // the bytes read
        std::vector<Stretch> runs_;
    };
    BlankRuns blanks_;
};

}  // namespace mendrel::spelling
