#include "runner/mask/secrets.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"
#include "runner/mask/decoded_views.hpp"
#include "runner/mask/secrets_forms.hpp"
#include "runner/mask/spelled_stretches.hpp"

namespace mendrel {

namespace {

// What cut_text puts where it cut a text.
constexpr std::string_view kEllipsis = "\u2026";

// The pieces the decoded views of a long window are read in (so the most a
// found form of a secret may span), and how often a masking that can be
// stopped asks whether to stop (every 64 KiB of text walked).
constexpr size_t kDecodedPiece = 64 * 1024;
constexpr size_t kStopEvery = 64 * 1024;

// Thrown by a masking told to stop, caught where it was started.
struct MaskStopped {};

// Asks `stop` and throws MaskStopped when it says so; kept out of the loops
// that call it.
[[gnu::noinline]] void check_stop(const std::function<bool()>& stop) {
    if (stop()) throw MaskStopped{};
}

// The patterns of one kind of masking and an index that finds, at a place
// of a text, the longest pattern starting there: a look at one or two bytes
// where none starts, else one walk down a radix tree of the patterns, so
// masking a long text costs about one table look per byte however many
// forms the secrets have, and a place that starts like many forms is
// compared once, not once per form.
class PatternSet {
public:
    struct Pattern {
        std::string text;
        uint32_t secret;      // index into the run's masks
        bool ragged = false;  // not UTF-8 (a value's Latin-1 bytes)
    };

    void add(std::string text, uint32_t secret) {
        if (text.empty()) return;
        const bool ragged = !utf8::valid(text);
        patterns_.push_back(Pattern{std::move(text), secret, ragged});
    }

    // Also find patterns in the decoded views of a text.
    void build(bool decode) {
        decode_ = decode;
        // A pattern equal to an earlier one is dropped: the first secret (in
        // name order) keeps it.
        std::stable_sort(patterns_.begin(), patterns_.end(),
                         [](const Pattern& a, const Pattern& b) { return a.text < b.text; });
        patterns_.erase(std::unique(patterns_.begin(), patterns_.end(),
                                    [](const Pattern& a, const Pattern& b) { return a.text == b.text; }),
                        patterns_.end());
        single_.fill(-1);
        for (size_t i = 0; i < patterns_.size(); ++i) {
            const std::string& t = patterns_[i].text;
            const auto first = static_cast<unsigned char>(t[0]);
            if (t.size() == 1) {
                single_[first] = static_cast<int32_t>(i);
                continue;
            }
            starts_[first] = true;
            const uint16_t k = key(t, 0);
            pairs_.set(k);
            if (t.size() < 4)
                short_pairs_.set(k);
            else
                quads_.set(quad(t, 0));
        }
        for (size_t b = 0; b < 256; ++b) begins_[b] = starts_[b] || single_[b] >= 0;
        longest_ = 0;
        wanted_.fill(false);
        for (const auto& p : patterns_) {
            longest_ = std::max(longest_, p.text.size());
            for (unsigned char b : p.text) wanted_[b] = true;
        }
        cut_mark_in_patterns_ = false;
        for (const auto& p : patterns_) cut_mark_in_patterns_ = cut_mark_in_patterns_ || p.text.find(kEllipsis) != std::string::npos;
        if (decode_) {
            std::vector<std::string> texts;
            for (const auto& p : patterns_) texts.push_back(p.text);
            spelling_ = std::make_shared<const SpellingTrie>(texts);
        }
        nodes_.clear();
        nodes_.push_back(Node{});
        if (!patterns_.empty()) grow(0, 0, 0, static_cast<uint32_t>(patterns_.size()));
        root_child_.fill(-1);
        const Node& root = nodes_[0];
        for (uint32_t c = root.first_child; c < root.first_child + root.child_count; ++c)
            root_child_[static_cast<unsigned char>(label_byte(c, 0))] = static_cast<int32_t>(c);
    }

    bool empty() const { return patterns_.empty(); }

    // The longest pattern that starts at `at`, or none. The look at one or
    // two bytes is inlined where texts are walked; the walk down the tree
    // is not.
    [[gnu::always_inline]] const Pattern* match_at(std::string_view text, size_t at) const {
        const auto c = static_cast<unsigned char>(text[at]);
        if (!starts_[c] || at + 1 >= text.size() || !pairs_.has(key(text, at)))
            return single_[c] < 0 ? nullptr : single_at(text, at);
        // Where every pattern with these two bytes has four or more, their
        // first four are asked of too.
        if (at + 4 <= text.size() && !short_pairs_.has(key(text, at)) && !quads_.has(quad(text, at)))
            return single_[c] < 0 ? nullptr : single_at(text, at);
        return walk_at(text, at);
    }

    // Whether match_at may find a pattern at `at`: false where its look at
    // the bytes there finds none, told with one branch.
    bool may_match_at(std::string_view text, size_t at) const {
        const auto c = static_cast<unsigned char>(text[at]);
        if (at + 4 > text.size()) return begins_[c];
        const uint16_t k = key(text, at);
        return (single_[c] >= 0) | (pairs_.has(k) & (short_pairs_.has(k) | quads_.has(quad(text, at))));
    }

    [[gnu::noinline]] const Pattern* single_at(std::string_view text, size_t at) const {
        const Pattern& p = patterns_[static_cast<size_t>(single_[static_cast<unsigned char>(text[at])])];
        return p.ragged && splits_char(text, at, at + 1) ? nullptr : &p;
    }

    // Whether [begin, end) of the text starts or ends inside a UTF-8
    // character: a pattern that is not UTF-8 found there is part of a
    // character, not the bytes it stands for ("\xE4" in "\xE4\xB8\xAD").
    static bool splits_char(std::string_view text, size_t begin, size_t end) {
        auto inside = [&](size_t at) {
            if (at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return false;
            for (size_t lead = at; lead-- > 0 && at - lead <= 3;) {
                if ((static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) continue;
                size_t pos = lead;
                return utf8::decode(text, pos) && pos > at;
            }
            return false;
        };
        return inside(begin) || inside(end);
    }

    [[gnu::noinline]] const Pattern* walk_at(std::string_view text, size_t at) const {
        const auto c = static_cast<unsigned char>(text[at]);
        int32_t best = -1;
        int32_t child = root_child_[c];
        size_t j = at;
        while (child >= 0) {
            const Node& n = nodes_[static_cast<size_t>(child)];
            const std::string& p = patterns_[n.pattern_of_label].text;
            const size_t len = n.depth - (j - at);
            if (len > text.size() - j || std::memcmp(text.data() + j, p.data() + (j - at), len) != 0) break;
            j += len;
            if (n.pattern >= 0 && !(patterns_[static_cast<size_t>(n.pattern)].ragged && splits_char(text, at, j)))
                best = n.pattern;
            if (j == text.size()) break;
            child = child_of(n, text[j]);
        }
        return best < 0 ? nullptr : &patterns_[static_cast<size_t>(best)];
    }

    // `text` with every occurrence of every pattern masked. Occurrences
    // that overlap or touch are masked as one span, written as `mask_of`
    // each secret in it, in the order of its first byte there; an
    // occurrence inside another one adds nothing (a value that holds
    // another is masked whole, under its own name).
    // A piece of a value next to a cut mark: where it ends (or starts) and
    // its secret.
    struct CutOff {
        size_t at;
        uint32_t secret;
    };

    // How far past a cut a text is read so that whatever the cut runs
    // through is found whole: the longest pattern, or the longest stretch
    // of a text a decoded view finds one in (as the views' own pieces
    // overlap).
    size_t overlap() const { return std::max(longest_, std::min<size_t>(8 * longest_ + 64, kDecodedPiece)); }

    // `text` with every pattern masked, its bytes [from, keep) only: an
    // occurrence that starts before `keep` and ends after `from` is masked
    // whole, and nothing of the text outside is written. The caller hands
    // overlap() bytes either side of the part where the text goes on.
    // `stop`, when given, is asked now and then and ends the masking
    // (MaskStopped).
    template <class MaskOf>
    std::string mask(std::string_view text, const MaskOf& mask_of, size_t keep = std::string_view::npos,
                     const std::function<bool()>* stop = nullptr, size_t from = 0) const {
        if (patterns_.empty()) return std::string(text.substr(from, std::min(keep, text.size()) - from));
        if (from > 0) return mask_part(text, mask_of, keep, stop, from);
        // A text may hold cuts inside it too (a browser's preview of an
        // object cuts each long string in it and marks the cut with "…"):
        // each part up to a cut mark is masked as a text that ends there.
        // Not when a pattern holds the mark itself: its occurrences would
        // be split.
        size_t mark = text.find(kEllipsis);
        if (cut_mark_in_patterns_ || mark == std::string_view::npos || mark + kEllipsis.size() == text.size() ||
            mark >= keep)
            return mask_part(text, mask_of, keep, stop);
        std::string out;
        size_t start = 0;
        for (;;) {
            // A part that starts at a cut mark may start with the end of a
            // value whose start the cut took (a preview keeps both ends of
            // a long string): that end is masked too.
            if (start > 0) {
                if (auto tail = cut_off_end(text.substr(start, (mark == std::string_view::npos ? text.size() : mark) - start))) {
                    out += mask_of(tail->secret);
                    start += tail->at;
                }
            }
            if (start >= keep) return out;
            if (stop) check_stop(*stop);
            if (mark == std::string_view::npos || mark + kEllipsis.size() == text.size() || mark >= keep) break;
            const size_t end = mark + kEllipsis.size();
            out += mask_part(text.substr(start, end - start), mask_of, std::string_view::npos, stop);
            start = end;
            mark = text.find(kEllipsis, start);
        }
        out += mask_part(text.substr(start), mask_of, keep == std::string_view::npos ? keep : keep - start, stop);
        return out;
    }

    // The end (four bytes or more) of a pattern, without its start, that
    // `text` starts with, the longest such, and its pattern's secret: `at`
    // is where the end stops.
    std::optional<CutOff> cut_off_end(std::string_view text) const {
        constexpr size_t kLeast = 4;
        if (text.size() < kLeast) return std::nullopt;
        std::optional<CutOff> best;
        for (const auto& p : patterns_) {
            const std::string_view pattern = p.text;
            // Ends longer than the best one so far, shorter than the pattern.
            const size_t longest_end = std::min(pattern.size() - 1, text.size());
            for (size_t length = longest_end; length >= kLeast && (!best || length > best->at); --length) {
                const size_t from = pattern.size() - length;
                if (pattern[from] != text[0]) continue;
                if (std::memcmp(pattern.data() + from, text.data(), length) == 0) {
                    best = CutOff{length, p.secret};
                    break;
                }
            }
        }
        return best;
    }

    // An occurrence found in a decoded view: the bytes of the text it came
    // from.
    struct Hit {
        uint32_t begin, end, secret;
    };

    // The occurrences the decoded views of `text` hold, by where they
    // begin, the longer first where two begin at one byte.
    std::vector<Hit> decoded_hits(std::string_view text, const std::function<bool()>* stop) const {
        std::vector<Hit> hits;
        if (!decode_ || !may_hold_escapes(text, wanted_[static_cast<unsigned char>(' ')])) return hits;
        ViewSearch search{longest_, spelling_.get(), {}};
        if (stop) search.walked = [stop] { check_stop(*stop); };
        for_each_decoded_view(text, search, [&](const DecodedView& view) {
            if (stop) check_stop(*stop);
            for (size_t i = 0; i < view.text.size(); ++i) {
                const Pattern* p = match_at(view.text, i);
                if (p) hits.push_back(Hit{view.from[i], view.to[i + p->text.size() - 1], p->secret});
            }
        });
        std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
        });
        return hits;
    }

    template <class MaskOf>
    std::string mask_part(std::string_view text, const MaskOf& mask_of, size_t keep,
                          const std::function<bool()>* stop, size_t from = 0) const {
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
            for (size_t k = 0; k < span_secrets; ++k) {
                const uint32_t secret = k < 4 ? inline_secrets[k] : more_secrets[k - 4];
                out += mask_of(secret);
                last_secret = secret;
            }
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
        const size_t walk_end = std::min(keep, text.size());
        // Walked in pieces, so that a masking that may stop asks between
        // them, not at every byte.
        for (size_t piece = 0; piece < walk_end; piece += kStopEvery) {
            if (stop && piece > 0) check_stop(*stop);
            const size_t piece_end = std::min(walk_end, piece + kStopEvery);
            for (size_t i = piece; i < piece_end; ++i) {
                if (!open) {
                    // Past the bytes no pattern starts with, up to where a
                    // view found one.
                    const size_t until =
                        next_decoded < decoded.size() ? std::min<size_t>(piece_end, decoded[next_decoded].begin) : piece_end;
                    while (i < until && !(begins_[static_cast<unsigned char>(text[i])] && may_match_at(text, i))) ++i;
                    if (i >= piece_end) break;
                }
                if (open && i > span_end) close();
                const Pattern* hit = match_at(text, i);
                const size_t end = hit ? i + hit->text.size() : 0;
                // What the views found here, the longest first, around the
                // text's own occurrence.
                for (; next_decoded < decoded.size() && decoded[next_decoded].begin == i; ++next_decoded) {
                    const Hit& d = decoded[next_decoded];
                    if (hit && end >= d.end) {
                        take(i, end, hit->secret);
                        hit = nullptr;
                    }
                    take(i, d.end, d.secret);
                }
                if (hit) take(i, end, hit->secret);
            }
        }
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
                out += mask_of(cut->secret);
            } else if (last_secret != static_cast<int64_t>(cut->secret)) {
                out += mask_of(cut->secret);  // it overlaps the last span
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
    std::optional<CutOff> cut_off_start(std::string_view text, size_t from) const {
        if (!text.ends_with(kEllipsis) || nodes_.empty()) return std::nullopt;
        const std::string_view kept = text.substr(0, text.size() - kEllipsis.size());
        constexpr size_t kLeast = 4;
        if (kept.size() < kLeast || kept.size() <= from) return std::nullopt;
        const size_t first = kept.size() > longest_ ? kept.size() - longest_ : 0;
        for (size_t at = first; at + kLeast <= kept.size(); ++at) {
            if (auto secret = runs_off(kept, at)) return CutOff{at, *secret};
        }
        return std::nullopt;
    }

    // The secret of a pattern longer than what is left of `text` from `at`
    // that starts with all of it.
    std::optional<uint32_t> runs_off(std::string_view text, size_t at) const {
        const auto c = static_cast<unsigned char>(text[at]);
        if (!starts_[c] || !pairs_.has(key(text, at))) return std::nullopt;
        int32_t child = root_child_[c];
        size_t j = at;
        while (child >= 0) {
            const Node& n = nodes_[static_cast<size_t>(child)];
            const std::string& p = patterns_[n.pattern_of_label].text;
            const size_t len = n.depth - (j - at);
            const size_t left = text.size() - j;
            if (len >= left) {
                // The text ends inside this edge (or at its end, with more below).
                if (std::memcmp(text.data() + j, p.data() + (j - at), left) != 0) return std::nullopt;
                if (len > left || n.child_count > 0) return patterns_[n.pattern_of_label].secret;
                return std::nullopt;
            }
            if (std::memcmp(text.data() + j, p.data() + (j - at), len) != 0) return std::nullopt;
            j += len;
            child = child_of(n, text[j]);
        }
        return std::nullopt;
    }

private:
    // A node of the radix tree: the patterns `[lo, hi)` (sorted) share its
    // first `depth` bytes; the bytes of the edge into it are those of any
    // of them (`pattern_of_label`) from the parent's depth on.
    struct Node {
        uint32_t depth = 0;
        uint32_t pattern_of_label = 0;
        int32_t pattern = -1;  // the pattern that ends here
        uint32_t first_child = 0;
        uint32_t child_count = 0;
    };

    char label_byte(uint32_t node, uint32_t at) const { return patterns_[nodes_[node].pattern_of_label].text[at]; }

    // The child of `n` whose edge starts with `next`, or -1.
    int32_t child_of(const Node& n, char next) const {
        for (uint32_t k = n.first_child; k < n.first_child + n.child_count; ++k)
            if (label_byte(k, n.depth) == next) return static_cast<int32_t>(k);
        return -1;
    }

    // Fills node `index` (depth `depth`) with the children the sorted
    // patterns `[lo, hi)` need; children of one node lie side by side.
    void grow(uint32_t index, uint32_t depth, uint32_t lo, uint32_t hi) {
        if (patterns_[lo].text.size() == depth) {
            nodes_[index].pattern = static_cast<int32_t>(lo);
            ++lo;
        }
        struct Range {
            uint32_t lo, hi, depth;
        };
        std::vector<Range> ranges;
        while (lo < hi) {
            const char b = patterns_[lo].text[depth];
            uint32_t end = lo + 1;
            while (end < hi && patterns_[end].text[depth] == b) ++end;
            // The shared part of a sorted run is that of its first and last.
            const std::string& first = patterns_[lo].text;
            const std::string& last = patterns_[end - 1].text;
            uint32_t shared = depth + 1;
            while (shared < first.size() && shared < last.size() && first[shared] == last[shared]) ++shared;
            ranges.push_back({lo, end, shared});
            lo = end;
        }
        const auto first_child = static_cast<uint32_t>(nodes_.size());
        nodes_[index].first_child = first_child;
        nodes_[index].child_count = static_cast<uint32_t>(ranges.size());
        for (const Range& r : ranges) nodes_.push_back(Node{r.depth, r.lo, -1, 0, 0});
        for (size_t k = 0; k < ranges.size(); ++k)
            grow(first_child + static_cast<uint32_t>(k), ranges[k].depth, ranges[k].lo, ranges[k].hi);
    }

    static uint16_t key(std::string_view text, size_t at) {
        return static_cast<uint16_t>(static_cast<unsigned char>(text[at]) << 8 |
                                     static_cast<unsigned char>(text[at + 1]));
    }
    // Four bytes from `at` hashed to sixteen bits.
    static uint16_t quad(std::string_view text, size_t at) {
        uint32_t v;
        std::memcpy(&v, text.data() + at, 4);
        return static_cast<uint16_t>((v * 0x9E3779B1u) >> 16);
    }

    std::vector<Pattern> patterns_;          // sorted, no two equal
    std::shared_ptr<const SpellingTrie> spelling_;  // the patterns, for the pass before the views
    bool decode_ = false;                    // decoded views are searched too
    std::array<bool, 256> wanted_{};         // the bytes the patterns hold
    size_t longest_ = 0;                     // bytes of the longest pattern
    bool cut_mark_in_patterns_ = false;      // a pattern holds "…"
    std::vector<Node> nodes_;                // the root first
    std::array<int32_t, 256> root_child_{};  // the root's child for each first byte, or -1
    std::array<bool, 256> starts_{};         // some pattern of two or more bytes starts with the byte
    // A set of sixteen-bit keys.
    struct KeySet {
        std::array<uint64_t, 1024> words{};
        void set(uint16_t k) { words[k >> 6] |= uint64_t{1} << (k & 63); }
        bool has(uint16_t k) const { return (words[k >> 6] >> (k & 63)) & 1; }
    };
    KeySet pairs_;        // some such pattern starts with the two bytes
    KeySet short_pairs_;  // a pattern of two or three bytes starts with them
    KeySet quads_;        // the hashes of the first four bytes of the longer ones
    std::array<int32_t, 256> single_{};      // the one-byte pattern of each byte, or -1
    std::array<bool, 256> begins_{};         // some pattern starts with the byte
};

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string name_slug(std::string_view name) {
    std::string slug = secret_slug_form(name);
    return slug.empty() ? std::string("secret") : "secret-" + slug;
}

}  // namespace

// The patterns of a table, tens of KiB even for one value: built only when
// some value is not empty, so that a run with nothing to mask costs none.
struct SecretPatterns {
    PatternSet text;
    PatternSet lowered;
    PatternSet slug;
};

struct Secrets::Data {
    Table values;
    std::vector<std::string> masks;       // "<secret:NAME>" by secret index
    std::vector<std::string> file_masks;  // "secret-name"
    std::unique_ptr<const SecretPatterns> patterns;  // none when masks is empty
};

namespace {
std::atomic<size_t> tables_built{0};
}  // namespace

size_t secrets_tables_built() { return tables_built.load(std::memory_order_relaxed); }

Secrets::Secrets(Table values, const Forms& extra) {
    auto data = std::make_shared<Data>();
    data->values = std::move(values);
    // An extra value under a name the values hold is one more form of that
    // secret (as the Basic credentials the browser sends for a password).
    std::map<std::string, std::vector<std::string>> more_forms;
    for (const auto& [name, value] : extra) {
        if (data->values.contains(name)) more_forms[name].push_back(value);
        else data->values.emplace(name, value);
    }
    std::unique_ptr<SecretPatterns> patterns;
    for (const auto& [name, value] : data->values) {
        if (value.empty()) continue;
        if (!patterns) patterns = std::make_unique<SecretPatterns>();
        const auto index = static_cast<uint32_t>(data->masks.size());
        data->masks.push_back(fmt::format("<secret:{}>", name));
        data->file_masks.push_back(name_slug(name));
        std::vector<std::string> forms = secret_text_forms(value);
        if (auto more = more_forms.find(name); more != more_forms.end())
            for (const auto& extra_value : more->second)
                for (auto& form : secret_text_forms(extra_value)) forms.push_back(std::move(form));
        // The value in the normal forms the decoded views are read in.
        for (auto form : {unicode::NormalForm::nfc, unicode::NormalForm::nfkc})
            forms.push_back(unicode::normalize(value, form));
        for (auto& form : forms) {
            patterns->lowered.add(lower_ascii(form), index);
            patterns->text.add(std::move(form), index);
        }
        patterns->slug.add(secret_slug_form(value), index);
    }
    if (patterns) {
        tables_built.fetch_add(1, std::memory_order_relaxed);
        patterns->text.build(true);
        patterns->lowered.build(true);
        patterns->slug.build(false);
        data->patterns = std::move(patterns);
    }
    data_ = std::move(data);
}

const Secrets::Table& Secrets::values() const {
    static const Table none;
    return data_ ? data_->values : none;
}

bool Secrets::empty() const { return !data_ || data_->values.empty(); }

bool Secrets::masks_nothing() const { return !data_ || data_->masks.empty(); }

std::string redact_text(const Secrets& secrets, std::string_view text) {
    if (secrets.masks_nothing()) return std::string(text);
    const auto& d = *secrets.data_;
    return d.patterns->text.mask(text, [&](uint32_t i) -> const std::string& { return d.masks[i]; });
}

namespace {

// Whether a run of zeros after this byte pads a numeric escape ("&#",
// "&#x", "\u{"), and whether white space after it may stand between two
// MIME words (after "?=").
bool pads_after(char c) { return c == '#' || c == 'x' || c == 'X' || c == '{'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

size_t decoded_reach(std::string_view text, size_t at, size_t units) {
    const size_t n = text.size();
    size_t k = std::min(at, n);
    // A run the start stands inside counts from its own start.
    size_t run_start = k;
    if (k < n && text[k] == '0')
        while (run_start > 0 && text[run_start - 1] == '0') --run_start;
    else if (k < n && is_blank(text[k]))
        while (run_start > 0 && is_blank(text[run_start - 1])) --run_start;
    size_t count = 0;
    bool first = true;
    while (k < n && count < units) {
        const char c = text[k];
        const size_t from = first ? run_start : k;
        first = false;
        if (c == '0' || is_blank(c)) {
            size_t j = k;
            while (j < n && (c == '0' ? text[j] == '0' : is_blank(text[j]))) ++j;
            if (from > 0 && ((c == '0' && pads_after(text[from - 1])) || (c != '0' && text[from - 1] == '='))) {
                ++count;
            } else {
                count += j - k;
                if (count > units) j -= count - units;
            }
            k = j;
            continue;
        }
        ++k;
        ++count;
    }
    return k;
}

size_t decoded_reach_back(std::string_view text, size_t at, size_t units) {
    size_t k = std::min(at, text.size());
    size_t count = 0;
    while (k > 0 && count < units) {
        const char c = text[k - 1];
        if (c == '0' || is_blank(c)) {
            size_t j = k - 1;
            while (j > 0 && (c == '0' ? text[j - 1] == '0' : is_blank(text[j - 1]))) --j;
            if (j > 0 && ((c == '0' && pads_after(text[j - 1])) || (c != '0' && text[j - 1] == '='))) {
                ++count;
            } else {
                count += k - j;
                if (count > units) j += count - units;
            }
            k = j;
            continue;
        }
        --k;
        ++count;
    }
    return k;
}

std::string redact_part(const Secrets& secrets, std::string_view text, size_t begin, size_t end) {
    end = std::min(end, text.size());
    begin = std::min(begin, end);
    if (secrets.masks_nothing()) return std::string(text.substr(begin, end - begin));
    const auto& d = *secrets.data_;
    // As far either side as a form of a secret reaches in what the
    // escapes decode to.
    const size_t overlap = d.patterns->text.overlap();
    const size_t first = decoded_reach_back(text, begin, overlap);
    const std::string_view window = text.substr(first, decoded_reach(text, end, overlap) - first);
    const size_t keep = end - first;
    return d.patterns->text.mask(window, [&](uint32_t i) -> const std::string& { return d.masks[i]; },
                       keep == window.size() ? std::string_view::npos : keep, nullptr, begin - first);
}

std::string redact_cut(const Secrets& secrets, std::string_view text, size_t begin, size_t end, size_t max_bytes,
                       std::string_view mark) {
    end = std::min(end, text.size());
    begin = std::min(begin, end);
    const size_t room = max_bytes > mark.size() ? max_bytes - mark.size() : 0;
    auto cut = [&](std::string masked) {
        masked.resize(utf8::floor_boundary(masked, room));
        masked += mark;
        return masked;
    };
    const size_t length = end - begin;
    if (length <= max_bytes || length - max_bytes <= mask_overlap(secrets)) {
        // Within the overlap of its bound it is as cheap to mask whole, and
        // its masks may bring it within the bound.
        std::string masked = redact_part(secrets, text, begin, end);
        return masked.size() <= max_bytes ? masked : cut(std::move(masked));
    }
    // The bytes kept fill the room as the masked text would: where masks
    // are shorter than what they hide, more of the text is kept (past a
    // value the cut runs through, too: what goes past the room is cut).
    const std::string_view part = text.substr(begin, length);
    size_t keep = utf8::floor_boundary(part, room);
    std::string masked = redact_part(secrets, text, begin, begin + keep);
    for (int round = 0; masked.size() < room && keep < length && round < 8; ++round) {
        const size_t more = utf8::floor_boundary(part, keep + (room - masked.size()) + mask_overlap(secrets));
        if (more <= keep) break;
        keep = more;
        masked = redact_part(secrets, text, begin, begin + keep);
    }
    return cut(std::move(masked));
}

std::string redact_cut(const Secrets& secrets, std::string_view text, size_t max_bytes, std::string_view mark) {
    return redact_cut(secrets, text, 0, text.size(), max_bytes, mark);
}

size_t mask_overlap(const Secrets& secrets) { return secrets.masks_nothing() ? 0 : secrets.data_->patterns->text.overlap(); }

std::optional<std::string> redact_text_until(const Secrets& secrets, std::string_view text,
                                             const std::function<bool()>& stop) {
    if (secrets.masks_nothing()) return std::string(text);
    if (stop()) return std::nullopt;
    const auto& d = *secrets.data_;
    try {
        return d.patterns->text.mask(text, [&](uint32_t i) -> const std::string& { return d.masks[i]; }, std::string_view::npos,
                           &stop);
    } catch (const MaskStopped&) {
        return std::nullopt;
    }
}

namespace {

// UTF-16 bytes as UTF-8 text, an unpaired surrogate written as its own
// three bytes (as UTF-8 would write it were it a character), so the text
// can be masked and written back unit for unit; an odd last byte is left
// for the caller.
std::string utf16_as_text(std::string_view bytes, bool big_endian) {
    auto unit = [&](size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<uint32_t>(big_endian ? a << 8 | b : b << 8 | a);
    };
    auto append_any = [](std::string& out, uint32_t c) {
        if (c < 0x800 || c > 0xFFFF) {
            utf8::append(out, static_cast<char32_t>(c));
            return;
        }
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    };
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = unit(2 * i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const uint32_t low = unit(2 * i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        append_any(out, c);
    }
    return out;
}

// The masked text back in UTF-16, unit for unit; a byte that reads as no
// character (none but a mask's neighbour can be one) as U+FFFD.
std::string text_as_utf16(std::string_view text, bool big_endian) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](uint32_t u) {
        const auto hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    };
    size_t at = 0;
    while (at < text.size()) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b >= 0xE0 && b < 0xF0 && at + 2 < text.size() && (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80 &&
            (static_cast<unsigned char>(text[at + 2]) & 0xC0) == 0x80) {
            put((b & 0x0Fu) << 12 | (static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6 |
                (static_cast<unsigned char>(text[at + 2]) & 0x3Fu));
            at += 3;
            continue;
        }
        const size_t start = at;
        const auto c = utf8::decode(text, at);
        if (!c) {
            at = start + 1;
            put(0xFFFD);
        } else if (*c > 0xFFFF) {
            const uint32_t v = static_cast<uint32_t>(*c) - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(static_cast<uint32_t>(*c));
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> redact_bytes_until(const Secrets& secrets, std::string_view bytes, ByteCharset charset,
                                              const std::function<bool()>& stop) {
    if (charset == ByteCharset::single_or_utf8) return redact_text_until(secrets, bytes, stop);
    if (secrets.masks_nothing()) return std::string(bytes);
    const bool big_endian = charset == ByteCharset::utf16be;
    auto masked = redact_text_until(secrets, utf16_as_text(bytes, big_endian), stop);
    if (!masked) return std::nullopt;
    std::string out = text_as_utf16(*masked, big_endian);
    if (bytes.size() % 2) out += bytes.back();
    return out;
}

std::string redact_bytes(const Secrets& secrets, std::string_view bytes, ByteCharset charset) {
    return *redact_bytes_until(secrets, bytes, charset, [] { return false; });
}

std::string redact_text(const std::map<std::string, std::string>& secrets, std::string_view text) {
    return redact_text(Secrets(secrets), text);
}

std::string redact_lowered(const Secrets& secrets, std::string_view text) {
    if (secrets.masks_nothing()) return std::string(text);
    const auto& d = *secrets.data_;
    return d.patterns->lowered.mask(text, [&](uint32_t i) -> const std::string& { return d.masks[i]; });
}

std::string redact_file_name(const Secrets& secrets, std::string_view name) {
    if (secrets.masks_nothing()) return std::string(name);
    const auto& d = *secrets.data_;
    return d.patterns->text.mask(name, [&](uint32_t i) -> const std::string& { return d.file_masks[i]; });
}

std::string redact_slug(const Secrets& secrets, std::string_view slug) {
    if (secrets.masks_nothing()) return std::string(slug);
    const auto& d = *secrets.data_;
    return d.patterns->slug.mask(slug, [&](uint32_t i) -> const std::string& { return d.file_masks[i]; });
}

}  // namespace mendrel
