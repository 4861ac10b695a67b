#include "runner/mask/text_pieces.hpp"

#include <algorithm>
#include <optional>

#include "runner/mask/escape_syntax.hpp"

namespace mendrel {
namespace {

// A long piece is masked a part at a time, so that a run that ends stops
// its masking soon.
constexpr size_t kPart = 64 * 1024;

// Up to `reach` bytes of the pieces before `index` (after it with `after`),
// as they stand next to it.
std::string context(const std::vector<std::string_view>& pieces, size_t index, size_t reach, bool after) {
    std::string out;
    if (after) {
        for (size_t i = index + 1; i < pieces.size() && out.size() < reach; ++i)
            out.append(pieces[i].substr(0, reach - out.size()));
        return out;
    }
    std::vector<std::string_view> taken;
    size_t size = 0;
    for (size_t i = index; i > 0 && size < reach;) {
        const std::string_view p = pieces[--i];
        taken.push_back(p.substr(p.size() - std::min(p.size(), reach - size)));
        size += taken.back().size();
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) out.append(*it);
    return out;
}

// `text` with each run of zeros, and of soft line breaks or line
// continuations, longer than twice `kept` of them shortened to `kept` at
// either end: padding as it stands reads the same at any length, and a
// form of a secret holds fewer of them in a row, so masking finds the same
// there. What an edge masks stays as long as the forms, however long the
// padding it runs through.
std::string squeezed(std::string_view text, size_t kept) {
    std::string out;
    out.reserve(std::min(text.size(), 8 * kept + 64));
    for (size_t k = 0; k < text.size();) {
        if (text[k] == '0') {
            size_t j = k;
            while (j < text.size() && text[j] == '0') ++j;
            out.append(std::min(j - k, 2 * kept), '0');
            k = j;
            continue;
        }
        if (escape_syntax::line_break_at(text, k) > 0) {
            std::vector<size_t> ends;
            size_t j = k;
            while (const size_t len = escape_syntax::line_break_at(text, j)) ends.push_back(j += len);
            if (ends.size() > 2 * kept) {
                out.append(text.substr(k, ends[kept - 1] - k));
                out.append(text.substr(ends[ends.size() - kept - 1], j - ends[ends.size() - kept - 1]));
            } else {
                out.append(text.substr(k, j - k));
            }
            k = j;
            continue;
        }
        out += text[k++];
    }
    return out;
}

// The bytes about the end of piece `index` that the one rule of every cut
// reads (decoded_stretch): as far either side as a form of a secret
// reaches in what the escapes decode to, however many pieces that takes,
// and where the pieces meet in them, up to kMostEdgeReach bytes either
// side. The neighbours are taken a few times more each round, until the
// rule reads no farther than what was taken.
constexpr size_t kMostEdgeReach = 96 * 1024;
struct Edge {
    std::string text;
    size_t at;
};
Edge edge_of(const std::vector<std::string_view>& pieces, size_t index, size_t reach) {
    for (size_t want = reach + 128;; want = std::min(4 * want, std::max(kMostEdgeReach, reach + 128))) {
        std::string before = context(pieces, index + 1, want, false);
        const std::string after = context(pieces, index, want, true);
        // Fewer than wanted: every piece that side was taken.
        const bool all_before = before.size() < want, all_after = after.size() < want;
        const size_t at = before.size();
        before += after;
        const DecodedStretch s = decoded_stretch(before, at, reach);
        const bool enough = (all_before || s.seen_from > 0) && (all_after || s.seen_to < before.size());
        if (enough || want >= kMostEdgeReach) {
            // Each side on its own, so that the edge stays where it is.
            const std::string_view joined = before;
            Edge edge{squeezed(joined.substr(s.begin, at - s.begin), reach), 0};
            edge.at = edge.text.size();
            edge.text += squeezed(joined.substr(at, s.end - at), reach);
            return edge;
        }
    }
}

// The bytes of a text that masking covers, as stretches [begin, end) in
// order, those that touch joined; `offset` added to each.
using Covered = std::vector<std::pair<size_t, size_t>>;
void add_covered(Covered& out, const std::vector<SecretSpan>& spans, size_t offset) {
    for (const SecretSpan& span : spans) {
        if (!out.empty() && out.back().second >= span.begin + offset)
            out.back().second = std::max(out.back().second, span.end + offset);
        else
            out.emplace_back(span.begin + offset, span.end + offset);
    }
}

// Whether a form of a secret runs across the end of piece `index`: masking
// covers other bytes about the meeting point where the pieces stand
// together than where each stands alone. Not only the characters beside
// the meeting point tell: a MIME word's head is no part of its mask, so a
// value whose first word the pieces split there covers neither character
// beside it. Forms that only touch there cover the same bytes either way.
bool runs_across(const Secrets& secrets, const std::vector<std::string_view>& pieces, size_t index, size_t reach) {
    const Edge edge = edge_of(pieces, index, reach);
    const std::string_view together = edge.text;
    const size_t at = edge.at;
    if (at == 0 || at == together.size()) return false;
    Covered joined, apart;
    add_covered(joined, secret_spans(secrets, together), 0);
    // Mostly nothing is masked there at all.
    if (joined.empty()) return false;
    add_covered(apart, secret_spans(secrets, together.substr(0, at)), 0);
    add_covered(apart, secret_spans(secrets, together.substr(at)), at);
    return apart != joined;
}

// The bytes [begin, end) of `text` masked as they stand in it, a part at a
// time with `stop`; none once it says so.
std::optional<std::string> masked_part(const Secrets& secrets, std::string_view text, size_t begin, size_t end,
                                       const std::function<bool()>* stop) {
    if (!stop || end - begin <= kPart) return redact_part(secrets, text, begin, end);
    std::string out;
    for (size_t at = begin; at < end;) {
        if ((*stop)()) return std::nullopt;
        size_t next = std::min(end, at + kPart);
        // A part ends between characters.
        while (next < end && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        out += redact_part(secrets, text, at, next);
        at = next;
    }
    return out;
}

std::optional<std::vector<std::string>> masked_pieces(const Secrets& secrets,
                                                      const std::vector<std::string_view>& pieces,
                                                      const std::function<bool()>* stop) {
    std::vector<std::string> out(pieces.size());
    const size_t reach = mask_overlap(secrets);
    for (size_t first = 0; first < pieces.size();) {
        if (stop && (*stop)()) return std::nullopt;
        // The pieces a form of a secret runs across are masked together;
        // the others each alone, so that forms that only touch where two
        // pieces meet keep each its own mask in its own piece.
        size_t last = first;
        while (last + 1 < pieces.size() && runs_across(secrets, pieces, last, reach)) ++last;
        if (last == first) {
            std::optional<std::string> alone;
            if (stop) alone = redact_text_until(secrets, pieces[first], *stop);
            else alone = redact_text(secrets, pieces[first]);
            if (!alone) return std::nullopt;
            out[first] = std::move(*alone);
            first = last + 1;
            continue;
        }
        std::string joined;
        std::vector<size_t> starts;
        for (size_t i = first; i <= last; ++i) {
            starts.push_back(joined.size());
            joined.append(pieces[i]);
        }
        starts.push_back(joined.size());
        for (size_t i = first; i <= last; ++i) {
            // An empty piece shows nothing of a secret around it.
            if (pieces[i].empty()) continue;
            auto part = masked_part(secrets, joined, starts[i - first], starts[i - first + 1], stop);
            if (!part) return std::nullopt;
            out[i] = std::move(*part);
        }
        first = last + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> redact_pieces(const Secrets& secrets, const std::vector<std::string_view>& pieces) {
    if (secrets.masks_nothing()) return {pieces.begin(), pieces.end()};
    return *masked_pieces(secrets, pieces, nullptr);
}

bool redact_pieces_in_place(const Secrets& secrets, const std::vector<std::string*>& pieces,
                            const std::function<bool()>* stop) {
    if (secrets.masks_nothing() || pieces.empty()) return true;
    std::vector<std::string_view> views;
    views.reserve(pieces.size());
    for (const std::string* p : pieces) views.push_back(*p);
    auto masked = masked_pieces(secrets, views, stop);
    if (!masked) return false;
    for (size_t i = 0; i < pieces.size(); ++i) *pieces[i] = std::move((*masked)[i]);
    return true;
}

}  // namespace mendrel
