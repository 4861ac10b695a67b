// The masking loop of one kind of masking: the index run at each place,
// the decoded views' finds taken in, the spans joined and written, and the
// cut marks a text holds.

#include "runner/mask/pattern_masking.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "core/handler_watch.hpp"
#include "core/heavy_pool.hpp"
#include "core/utf8.hpp"
#include "core/work_parts.hpp"
#include "runner/mask/escape_syntax.hpp"
#include "runner/mask/spelling_bytes.hpp"
#include "runner/mask/spelling_trie.hpp"
#include "runner/mask/views_decoded.hpp"

namespace mendrel {

namespace {

// What cut_text puts where it cut a text.
constexpr std::string_view kEllipsis = "\u2026";

// The pieces the decoded views of a long window are read in (so the most a
// found form of a secret may span), and how often a masking that can be
// stopped asks whether to stop (every 64 KiB of text walked).
constexpr size_t kDecodedPiece = 64 * 1024;
constexpr size_t kStopEvery = 64 * 1024;
// The least of a text read in a part of its own, where the heavy lane has
// threads free to read parts at once.
constexpr size_t kTextPart = 512 * 1024;
// The pass and the decoded views of a text take a part per piece, up to
// sixteen a thread: each of its bytes costs them many times what the walk
// costs, and one piece may cost many times another (a long place's is read
// in a dozen ways), so the finer the runs the threads take in turn, the
// closer together they end. The buffers of one run's views go on to the
// next, so a run costs nothing of its own.
constexpr size_t kViewsPartsPerThread = 16;

// The least of a text whose masking is named as held work.
constexpr size_t kNamedMasking = 16 * 1024;

// Asks `stop` and throws MaskStopped when it says so; kept out of the loops
// that call it.
[[gnu::noinline]] void check_stop(const std::function<bool()>& stop) {
    if (stop()) throw MaskStopped{};
}

// What a pattern that starts with an escape ("%", "=", "&#" or a
// backslash) reads as with that family's escapes read once, or none where
// it holds none or one that reads otherwise. Only the escapes that write a
// character's number are read, each as the pass reads it whatever stands
// beside it: not the family's decoder (views_decoded_out.hpp), which also
// reads a backslash before any character and references without ";",
// each of which the pass reads in more ways than one.
std::optional<std::string> read_once_as_own_family(std::string_view p) {
    using namespace escape_syntax;
    std::string out;
    bool read = false;
    const char lead = p.empty() ? '\0' : p[0];
    for (size_t k = 0; k < p.size();) {
        if (p[k] == lead && lead == '%' && is_hex(p, k + 1, 2)) {
            out.push_back(static_cast<char>(hex_number(p, k + 1, 2)));
            k += 3;
        } else if (p[k] == lead && lead == '%' && k + 1 < p.size() && (p[k + 1] == 'u') && is_hex(p, k + 2, 4)) {
            utf8::append(out, static_cast<char32_t>(hex_number(p, k + 2, 4)));
            k += 6;
        } else if (p[k] == lead && lead == '=' && is_hex(p, k + 1, 2)) {
            out.push_back(static_cast<char>(hex_number(p, k + 1, 2)));
            k += 3;
        } else if (p[k] == lead && lead == '\\' && k + 1 < p.size() && (p[k + 1] == 'u' || p[k + 1] == 'x')) {
            // A script's \uXXXX, \u{X…} or \xXX (no surrogate halves).
            uint32_t v = 0;
            size_t end = 0;
            if (p[k + 1] == 'x' && is_hex(p, k + 2, 2)) {
                v = hex_number(p, k + 2, 2);
                end = k + 4;
            } else if (p[k + 1] == 'u' && is_hex(p, k + 2, 4)) {
                v = hex_number(p, k + 2, 4);
                end = k + 6;
            } else if (p[k + 1] == 'u' && k + 2 < p.size() && p[k + 2] == '{') {
                size_t j = k + 3;
                while (j < p.size() && j - (k + 3) < 6 && hex_value(p[j]) >= 0) ++j;
                if (j == k + 3 || j >= p.size() || p[j] != '}') return std::nullopt;
                v = hex_number(p, k + 3, j - (k + 3));
                end = j + 1;
            }
            if (end == 0 || v == 0 || v > 0x10FFFF || is_surrogate(v)) return std::nullopt;
            utf8::append(out, static_cast<char32_t>(v));
            k = end;
        } else if (p[k] == lead && lead == '\\' && k + 1 < p.size() && hex_value(p[k + 1]) >= 0) {
            // A style sheet's \H… of up to six digits, and the space after it.
            size_t j = k + 1;
            while (j < p.size() && j - (k + 1) < 6 && hex_value(p[j]) >= 0) ++j;
            const uint32_t v = hex_number(p, k + 1, j - (k + 1));
            if (v == 0 || v > 0x10FFFF || is_surrogate(v)) return std::nullopt;
            if (j < p.size() && p[j] == ' ') ++j;
            utf8::append(out, static_cast<char32_t>(v));
            k = j;
        } else if (p[k] == lead && lead == '&' && k + 2 < p.size() && p[k + 1] == '#') {
            const bool hex = p[k + 2] == 'x' || p[k + 2] == 'X';
            size_t j = k + (hex ? 3 : 2);
            uint32_t v = 0;
            const size_t from = j;
            while (j < p.size() && j - from < 8 && (hex ? hex_value(p[j]) >= 0 : (p[j] >= '0' && p[j] <= '9')))
                v = v * (hex ? 16 : 10) + static_cast<uint32_t>(hex_value(p[j++]));
            if (j == from || j >= p.size() || p[j] != ';' || v == 0 || v > 0x10FFFF) return std::nullopt;
            utf8::append(out, static_cast<char32_t>(v));
            k = j + 1;
        } else {
            out.push_back(p[k++]);
            continue;
        }
        read = true;
    }
    if (!read) return std::nullopt;
    return out;
}

// What the pass follows in place of a pattern that starts with an escape,
// as a form of a value whose first character is beyond ASCII does
// (`%E6%97%A5…`, `&#26085;…`, `\u65E5…`): what its escapes read as, one
// layer deeper, where that holds nothing read otherwise (no lead, white
// space or "?"), which the pass finds where those escapes stand as it
// reads any escape. Followed as it is, the pattern would start at every
// escape a page writes a lead with. None where white space stands in the
// pattern: the pass reads it more ways than one.
std::optional<std::string> followed_instead(std::string_view p) {
    if (p.empty() || (p[0] != '%' && p[0] != '=' && p[0] != '&' && p[0] != '\\')) return std::nullopt;
    auto plain = [](char c) { return static_cast<unsigned char>(c) > ' ' && !spelling::is_lead(c) && c != '?'; };
    for (const char c : p)
        if (!plain(c) && !spelling::is_lead(c)) return std::nullopt;
    auto read = read_once_as_own_family(p);
    if (!read || *read == p || !std::all_of(read->begin(), read->end(), plain)) return std::nullopt;
    return read;
}

}  // namespace

void PatternMasking::build(bool decode) {
    decode_ = decode;
    index_.build();
    cut_mark_in_patterns_ = false;
    for (const auto& p : index_.patterns())
        cut_mark_in_patterns_ = cut_mark_in_patterns_ || p.text.find(kEllipsis) != std::string::npos;
    // A byte that no pattern holds, nor starts white space (the collapse
    // passes it as it is), for the views to keep stretches apart with.
    separator_ = -1;
    for (int b = 0; b < 256 && separator_ < 0; ++b)
        if (!may_start_space(static_cast<unsigned char>(b)) && !index_.holds(static_cast<unsigned char>(b))) separator_ = b;
    if (decode_) {
        std::vector<std::string> texts;
        std::unordered_set<std::string> instead;
        for (const auto& p : index_.patterns()) {
            if (auto read = followed_instead(p.text)) instead.insert(std::move(*read));
            else texts.push_back(p.text);
        }
        texts.insert(texts.end(), instead.begin(), instead.end());
        spelling_ = std::make_shared<const SpellingTrie>(texts, index_.longest());
    }
}

size_t PatternMasking::overlap() const {
    const size_t longest = index_.longest();
    return std::max(longest, std::min<size_t>(8 * longest + 64, kDecodedPiece));
}

std::string PatternMasking::mask(std::string_view text, const std::vector<std::string>& masks, size_t keep,
                                 const std::function<bool()>* stop, size_t from) const {
    if (index_.empty()) return std::string(text.substr(from, std::min(keep, text.size()) - from));
    // The masking of a long text names itself, so that one done on a
    // runtime's thread shows (handler_watch.hpp).
    std::optional<HeldWork> held;
    if (text.size() >= kNamedMasking) held.emplace(kLongMaskingWork);
    if (from > 0) return mask_part(text, masks, keep, stop, from);
    // A text may hold cuts inside it too (a browser's preview of an
    // object cuts each long string in it and marks the cut with "…"):
    // each part up to a cut mark is masked as a text that ends there.
    // Not when a pattern holds the mark itself: its occurrences would
    // be split.
    size_t mark = text.find(kEllipsis);
    if (cut_mark_in_patterns_ || mark == std::string_view::npos || mark + kEllipsis.size() == text.size() ||
        mark >= keep)
        return mask_part(text, masks, keep, stop);
    std::string out;
    size_t start = 0;
    for (;;) {
        // A part that starts at a cut mark may start with the end of a
        // value whose start the cut took (a preview keeps both ends of
        // a long string): that end is masked too.
        if (start > 0) {
            if (auto tail = cut_off_end(text.substr(start, (mark == std::string_view::npos ? text.size() : mark) - start))) {
                out += masks[tail->secret];
                start += tail->at;
            }
        }
        if (start >= keep) return out;
        if (stop) check_stop(*stop);
        if (mark == std::string_view::npos || mark + kEllipsis.size() == text.size() || mark >= keep) break;
        const size_t end = mark + kEllipsis.size();
        out += mask_part(text.substr(start, end - start), masks, std::string_view::npos, stop);
        start = end;
        mark = text.find(kEllipsis, start);
    }
    out += mask_part(text.substr(start), masks, keep == std::string_view::npos ? keep : keep - start, stop);
    return out;
}

// The end (four bytes or more) of a pattern, without its start, that
// `text` starts with, the longest such, and its pattern's secret: `at` is
// where the end stops.
std::optional<PatternMasking::CutOff> PatternMasking::cut_off_end(std::string_view text) const {
    const auto end = index_.longest_end_starting(text, 4);
    if (!end) return std::nullopt;
    return CutOff{end->length, end->secret};
}

// The occurrences the decoded views of `text` hold, by where they
// begin, the longer first where two begin at one byte.
std::vector<PatternMasking::Hit> PatternMasking::decoded_hits(std::string_view text,
                                                              const std::function<bool()>* stop) const {
    std::vector<Hit> hits;
    const bool spaces = index_.holds(static_cast<unsigned char>(' '));
    if (!decode_ || !may_hold_escapes(text, spaces)) return hits;
    ViewSearch search{index_.longest(), spelling_.get(), {}, heavy_parts(text.size(), kDecodedPiece, kViewsPartsPerThread),
                      whole_texts_, index_.longest_zeros(), spaces, index_.longest_spaced(), separator_,
                      &index_.before_space(), &index_.after_space()};
    // The stop is asked from the parts at once, by one at a time.
    const std::function<void()> asked = stop ? asked_one_at_a_time([stop] { check_stop(*stop); }) : nullptr;
    search.walked = asked;
    std::vector<std::vector<Hit>> found(search.parts);
    for_each_decoded_view(text, search, [&](size_t part, const DecodedView& view) {
        if (asked) asked();
        const std::string_view t = view.text;
        auto look = [&](size_t i) {
            if (const PatternIndex::Pattern* p = index_.match_at(t, i))
                found[part].push_back(Hit{view.from[i], view.to[i + p->text.size() - 1], p->secret});
        };
        // Past the bytes no pattern starts with, as the text itself is
        // walked.
        index_.each_may_match(t, 0, t.size(), look);
    });
    for (auto& part : found) hits.insert(hits.end(), part.begin(), part.end());
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    return hits;
}

std::vector<PatternMasking::Span> PatternMasking::spans(std::string_view text, const std::vector<std::string>& masks,
                                                        const std::function<bool()>* stop) const {
    std::vector<Span> out;
    if (!index_.empty()) mask_part(text, masks, std::string_view::npos, stop, 0, &out);
    return out;
}

PatternMasking PatternMasking::reading_whole_texts() const {
    PatternMasking whole = *this;
    whole.whole_texts_ = true;
    return whole;
}

std::string PatternMasking::mask_part(std::string_view text, const std::vector<std::string>& masks, size_t keep,
                                      const std::function<bool()>* stop, size_t from,
                                      std::vector<Span>* spans) const {
    const std::vector<Hit> decoded = decoded_hits(text, stop);
    size_t next_decoded = 0;
    std::string out;
    size_t copied = from;
    bool wrote = false;
    size_t span_begin = 0, span_end = 0;
    bool open = false;
    uint32_t inline_secrets[4];
    std::vector<uint32_t> more_secrets;
    size_t span_secrets = 0;
    int64_t last_secret = -1;  // the last mask written
    auto add_secret = [&](uint32_t secret) {
        for (size_t k = 0; k < span_secrets; ++k)
            if ((k < 4 ? inline_secrets[k] : more_secrets[k - 4]) == secret) return;
        if (span_secrets < 4) inline_secrets[span_secrets] = secret;
        else more_secrets.push_back(secret);
        ++span_secrets;
    };
    auto close = [&]() __attribute__((noinline)) {
        open = false;
        if (span_end <= from) {  // before the part kept
            span_secrets = 0;
            more_secrets.clear();
            return;
        }
        if (out.empty()) out.reserve(text.size() - from);
        if (span_begin > copied) out.append(text.substr(copied, span_begin - copied));
        wrote = true;
        const size_t written = out.size();
        for (size_t k = 0; k < span_secrets; ++k) {
            const uint32_t secret = k < 4 ? inline_secrets[k] : more_secrets[k - 4];
            out += masks[secret];
            last_secret = secret;
        }
        if (spans) spans->push_back(Span{span_begin, span_end, out.substr(written)});
        copied = span_end;
        span_secrets = 0;
        more_secrets.clear();
    };
    auto take = [&](size_t begin, size_t end, uint32_t secret) {
        if (!open) {
            open = true;
            span_begin = begin;
            span_end = end;
        } else if (end <= span_end) {
            return;  // inside what is masked already
        } else {
            span_end = end;
        }
        add_secret(secret);
    };
    // What occurs at the place `i`: the text's own occurrence (`hit`, or
    // none) and what the views found there, the longest first, around it.
    auto visit = [&](size_t i, const PatternIndex::Pattern* hit) {
        if (open && i > span_end) close();
        const size_t end = hit ? i + hit->text.size() : 0;
        for (; next_decoded < decoded.size() && decoded[next_decoded].begin == i; ++next_decoded) {
            const Hit& d = decoded[next_decoded];
            if (hit && end >= d.end) {
                take(i, end, hit->secret);
                hit = nullptr;
            }
            take(i, d.end, d.secret);
        }
        if (hit) take(i, end, hit->secret);
    };
    // The places before `i` where only the views found something.
    auto views_before = [&](size_t i) {
        while (next_decoded < decoded.size() && decoded[next_decoded].begin < i) visit(decoded[next_decoded].begin, nullptr);
    };
    const size_t walk_end = std::min(keep, text.size());
    // The text's own occurrences are looked for a piece at a time (so that
    // a masking that may stop asks between pieces, not at every byte): in
    // a long text, a round of pieces at once on the heavy lane's free
    // threads, each piece's finds kept, then taken in in order, so what is
    // held at once stays bounded however many the text has.
    const size_t pieces = walk_end >= 2 * kTextPart ? heavy_parts(walk_end, kTextPart) : 1;
    const std::function<void()> asked =
        stop && pieces > 1 ? asked_one_at_a_time([stop] { check_stop(*stop); }) : nullptr;
    std::vector<std::vector<Occurrence>> found(pieces);
    for (size_t round = 0; round < walk_end; round += pieces * kStopEvery) {
        auto find = [&](size_t p) {
            std::vector<Occurrence>& in_piece = found[p];
            in_piece.clear();
            const size_t begin = round + p * kStopEvery;
            if (begin >= walk_end) return;
            if (stop && begin > 0) {
                if (asked) asked();
                else check_stop(*stop);
            }
            const size_t end = std::min(walk_end, begin + kStopEvery);
            auto look = [&](size_t i) {
                if (const PatternIndex::Pattern* hit = index_.match_at(text, i)) in_piece.push_back(Occurrence{i, hit});
            };
            // Past the bytes no pattern starts with.
            index_.each_may_match(text, begin, end, look);
        };
        if (pieces == 1) find(0);
        else do_parts(heavy_pool(), pieces, find);
        for (const auto& in_piece : found)
            for (const Occurrence& o : in_piece) {
                views_before(o.at);
                visit(o.at, o.pattern);
            }
    }
    views_before(walk_end);
    if (open) close();
    if (walk_end < text.size()) {
        // Cut here: an occurrence that began before the cut is masked
        // whole, and nothing from the cut on is written.
        if (!wrote) return std::string(text.substr(from, walk_end - from));
        if (copied >= walk_end) return out;
        out.append(text.substr(copied, walk_end - copied));
        return out;
    }
    // A text some bound cut before it was masked ends in "…" right after
    // what is left of a value: that start of a form is masked too.
    if (auto cut = cut_off_start(text, copied)) {
        if (out.empty()) out.reserve(text.size());
        if (cut->at >= copied) {
            out.append(text.substr(copied, cut->at - copied));
            out += masks[cut->secret];
        } else if (last_secret != static_cast<int64_t>(cut->secret)) {
            out += masks[cut->secret];  // it overlaps the last span
        }
        out += kEllipsis;
        return out;
    }
    if (!wrote) return std::string(text.substr(from));
    out.append(text.substr(copied));
    return out;
}

// Where a text that ends in the cut mark holds, just before the mark, the
// start (four bytes or more) of a pattern that the cut ended, and that
// pattern's secret. Only places at or after `from` or overlapping it.
std::optional<PatternMasking::CutOff> PatternMasking::cut_off_start(std::string_view text, size_t from) const {
    if (!text.ends_with(kEllipsis)) return std::nullopt;
    const std::string_view kept = text.substr(0, text.size() - kEllipsis.size());
    constexpr size_t kLeast = 4;
    if (kept.size() < kLeast || kept.size() <= from) return std::nullopt;
    const size_t first = kept.size() > index_.longest() ? kept.size() - index_.longest() : 0;
    for (size_t at = first; at + kLeast <= kept.size(); ++at) {
        if (auto secret = index_.runs_off(kept, at)) return CutOff{at, *secret};
    }
    return std::nullopt;
}

}  // namespace mendrel
