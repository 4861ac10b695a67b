#include "runner/engines/image/template_match.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.hpp"
#include "core/handler_watch.hpp"
#include "core/float_text.hpp"
#include "runner/engines/image/compare.hpp"

namespace mendrel::runner {

namespace {

constexpr double pixel_range = 765.0;  // 3 * 255: the most one pixel can differ
constexpr size_t max_candidates = 48;
constexpr uint32_t exhaustive_side = 24;
constexpr size_t exhaustive_pixels = 4096;
constexpr uint64_t exhaustive_positions = 2'000'000;
constexpr double coarse_slack = 0.15;
// Thresholds a large scan tries before the caller's (see match_template).
constexpr double stages[] = {0.995, 0.97};

// The number as people write it: shortest digits, no exponent, no ".0".
std::string number_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string s = float_plain_text(v);
    if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
    return s;
}

// Rounds down and converts like a saturating cast: negatives and NaN give 0.
uint64_t floor_to_u64(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(std::floor(v));
}

inline unsigned absdiff(uint8_t a, uint8_t b) { return a > b ? unsigned(a - b) : unsigned(b - a); }

// The difference sum past which a position is given up at this threshold.
uint64_t difference_bound(double threshold, double total) { return floor_to_u64((1.0 - threshold) * total) + 1; }

// Lower bounds of a position's difference sum, cheap enough to rule most
// positions out before the template is compared pixel by pixel. For a block
// of opaque template pixels, |sum of haystack values - sum of template values|
// per channel never exceeds the block's part of the difference sum, so a
// position whose bound already passes the allowed sum would never score:
// skipping it changes no result. Block sums come from integral images;
// finer block grids give tighter bounds and are tried in turn.
class BlockBounds {
public:
    BlockBounds(const RgbaImage& haystack, const RgbaImage& templ) : iw_(haystack.width + 1) {
        const uint32_t w = haystack.width, h = haystack.height;
        integral_.reset(new uint32_t[size_t{iw_} * (h + 1) * 3]);
        std::fill_n(integral_.get(), size_t{iw_} * 3, 0u);
        for (uint32_t y = 0; y < h; ++y) {
            uint32_t run[3] = {0, 0, 0};
            const uint8_t* src = haystack.pixels.data() + size_t{y} * w * 4;
            const uint32_t* above = integral_.get() + size_t{y} * iw_ * 3;
            uint32_t* out = integral_.get() + size_t{y + 1} * iw_ * 3;
            out[0] = out[1] = out[2] = 0;
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    run[c] += src[4 * size_t{x} + c];
                    out[3 * size_t{x + 1} + c] = above[3 * size_t{x + 1} + c] + run[c];
                }
        }
        const uint32_t tw = templ.width, th = templ.height;
        // Grids of 1, 2x2 and 4x4 blocks: finer grids cost more than they save.
        for (uint32_t n = 1; n <= 4 && n <= std::min(tw, th) / 4; n *= 2) {
            std::vector<Block> level;
            for (uint32_t by = 0; by < n; ++by)
                for (uint32_t bx = 0; bx < n; ++bx) {
                    Block b{bx * tw / n, by * th / n, (bx + 1) * tw / n, (by + 1) * th / n, {0, 0, 0}};
                    bool opaque = true;
                    for (uint32_t y = b.y0; y < b.y1 && opaque; ++y)
                        for (uint32_t x = b.x0; x < b.x1; ++x) {
                            const uint8_t* p = templ.pixels.data() + (size_t{y} * tw + x) * 4;
                            if (p[3] == 0) {
                                opaque = false;
                                break;
                            }
                            for (int c = 0; c < 3; ++c) b.sum[c] += p[c];
                        }
                    if (opaque) level.push_back(b);
                }
            if (!level.empty()) levels_.push_back(std::move(level));
        }
    }

    bool useful() const { return !levels_.empty(); }

    // True when the template at (x, y) certainly differs by more than `bound`.
    bool exceeds(uint32_t x, uint32_t y, uint64_t bound) const {
        const uint32_t* base = integral_.get() + (size_t{y} * iw_ + x) * 3;
        for (const auto& level : levels_) {
            uint64_t low = 0;
            for (const auto& b : level) {
                const uint32_t* a = base + (size_t{b.y0} * iw_ + b.x0) * 3;
                const uint32_t* bb = base + (size_t{b.y0} * iw_ + b.x1) * 3;
                const uint32_t* c = base + (size_t{b.y1} * iw_ + b.x0) * 3;
                const uint32_t* d = base + (size_t{b.y1} * iw_ + b.x1) * 3;
                for (int k = 0; k < 3; ++k) {
                    const uint32_t sum = d[k] - bb[k] - c[k] + a[k];  // exact: below 2^32
                    low += sum > b.sum[k] ? sum - b.sum[k] : b.sum[k] - sum;
                }
                if (low > bound) return true;
            }
        }
        return false;
    }

    // Worth building when the search compares many pixels in all.
    static bool worth_it(uint64_t positions, uint64_t template_pixels) {
        return positions * template_pixels >= 4'000'000;
    }

private:
    struct Block {
        uint32_t x0, y0, x1, y1;
        uint32_t sum[3];
    };
    uint32_t iw_;
    std::unique_ptr<uint32_t[]> integral_;  // (width + 1) x (height + 1) x RGB
    std::vector<std::vector<Block>> levels_;
};

// Exact difference sums of the template's opaque pixels at a position, taken
// row by row, 16 bytes at a time. The order in which pixels are added only
// decides how early a hopeless position is given up, never the sum itself,
// so these sums equal those of template_score.
class RowScorer {
public:
    RowScorer(const RgbaImage& haystack, const RgbaImage& templ)
        : hay_(haystack.pixels.data()),
          hay_row_(size_t{haystack.width} * 4),
          row_(size_t{templ.width} * 4),
          rows_(templ.height),
          bytes_(templ.pixels.size()),
          mask_(templ.pixels.size()) {
        for (size_t i = 0; i < templ.pixels.size(); i += 4) {
            const bool opaque = templ.pixels[i + 3] != 0;
            for (size_t c = 0; c < 3; ++c) {
                mask_[i + c] = opaque ? 0xFF : 0;
                bytes_[i + c] = opaque ? templ.pixels[i + c] : 0;
            }
        }
    }

    // The sum at (x, y), or none as soon as it passes `bound`.
    std::optional<uint64_t> sum(uint32_t x, uint32_t y, uint64_t bound) const {
        const uint8_t* base = hay_ + size_t{y} * hay_row_ + size_t{x} * 4;
        uint64_t total = 0;
        for (uint32_t r = 0; r < rows_; ++r) {
            const uint8_t* h = base + size_t{r} * hay_row_;
            const uint8_t* t = bytes_.data() + size_t{r} * row_;
            const uint8_t* m = mask_.data() + size_t{r} * row_;
            size_t i = 0;
#if defined(__SSE2__)
            __m128i acc = _mm_setzero_si128();
            for (; i + 16 <= row_; i += 16) {
                const __m128i hv = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + i)));
                acc = _mm_add_epi64(acc, _mm_sad_epu8(hv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i))));
            }
            total += static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) +
                     static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
            for (; i < row_; ++i) total += absdiff(h[i] & m[i], t[i]);
            if (total > bound) return std::nullopt;
        }
        return total;
    }

private:
    const uint8_t* hay_;
    size_t hay_row_;
    size_t row_;
    uint32_t rows_;
    std::vector<uint8_t> bytes_;  // opaque RGB bytes, all else 0
    std::vector<uint8_t> mask_;   // 0xFF where bytes_ counts
};

// Asked between rows; throws MatchStopped once the caller wants the search
// to end.
struct StopCheck {
    const std::function<bool()>* stopped = nullptr;
    void operator()() const {
        if (stopped && *stopped && (*stopped)()) throw MatchStopped{};
    }
};

struct Best {
    std::optional<TemplateMatch> match;
    double threshold;
};

// Scores (x, y) as template_score would and keeps it when it beats the best
// so far; true when the match is perfect and the search can stop.
bool consider(const RowScorer& scorer, double total, uint32_t x, uint32_t y, Best& best, uint32_t tw,
              uint32_t th) {
    auto sum = scorer.sum(x, y, difference_bound(best.threshold, total));
    if (!sum) return false;
    const double score = 1.0 - static_cast<double>(*sum) / total;
    if (!(score >= best.threshold)) return false;
    if (best.match && !(score > best.match->score)) return false;
    best.match = TemplateMatch{score, x, y, tw, th};
    best.threshold = score;
    return score >= 1.0;
}

struct Candidate {
    uint32_t x;
    uint32_t y;
    double score;
};

// The 48 best positions at half resolution (in full-size coordinates), best
// first, earlier positions first among equal scores.
std::vector<Candidate> coarse_candidates(const RgbaImage& haystack, const RgbaImage& templ, double threshold,
                                         const StopCheck& check) {
    std::vector<Candidate> list;
    const RgbaImage hh = downscale_half(haystack);
    const RgbaImage ht = downscale_half(templ);
    size_t opaque = 0;
    for (size_t i = 3; i < ht.pixels.size(); i += 4) opaque += ht.pixels[i] != 0;
    if (opaque == 0) return list;

    const double coarse_total = static_cast<double>(opaque) * pixel_range;
    const uint64_t bound = difference_bound(std::max(threshold - coarse_slack, 0.0), coarse_total);
    list.reserve(max_candidates + 1);
    const RowScorer scorer(hh, ht);
    std::optional<BlockBounds> bounds;
    if (BlockBounds::worth_it(uint64_t{hh.width - ht.width + 1} * (hh.height - ht.height + 1), opaque)) {
        bounds.emplace(hh, ht);
        if (!bounds->useful()) bounds.reset();
    }
    for (uint32_t y = 0; y + ht.height <= hh.height; ++y) {
        check();
        for (uint32_t x = 0; x + ht.width <= hh.width; ++x) {
            if (bounds && bounds->exceeds(x, y, bound)) continue;
            const auto sum = scorer.sum(x, y, bound);
            if (!sum) continue;
            const double score = 1.0 - static_cast<double>(*sum) / coarse_total;
            if (list.size() >= max_candidates && !(score > list[max_candidates - 1].score)) continue;
            auto at = std::find_if(list.begin(), list.end(), [&](const Candidate& c) { return c.score < score; });
            list.insert(at, Candidate{2 * x, 2 * y, score});
            if (list.size() > max_candidates) list.pop_back();
        }
    }
    return list;
}

// The search at half resolution, then the 5x5 neighbourhood of each of the
// best coarse positions at full resolution, each position once.
std::optional<TemplateMatch> coarse_to_fine(const RgbaImage& haystack, const RgbaImage& templ, double threshold,
                                            const RowScorer& scorer, double total, const StopCheck& check) {
    const uint32_t tw = templ.width, th = templ.height, sw = haystack.width, sh = haystack.height;
    Best best{std::nullopt, threshold};
    std::unordered_set<uint64_t> visited;
    for (const auto& c : coarse_candidates(haystack, templ, threshold, check)) {
        check();
        const int64_t y_from = std::max<int64_t>(int64_t{c.y} - 2, 0);
        const int64_t y_to = std::min<int64_t>(int64_t{c.y} + 2, sh - th);
        const int64_t x_from = std::max<int64_t>(int64_t{c.x} - 2, 0);
        const int64_t x_to = std::min<int64_t>(int64_t{c.x} + 2, sw - tw);
        for (int64_t y = y_from; y <= y_to; ++y)
            for (int64_t x = x_from; x <= x_to; ++x) {
                if (!visited.insert((uint64_t(y) << 32) | uint64_t(x)).second) continue;
                if (consider(scorer, total, uint32_t(x), uint32_t(y), best, tw, th)) return best.match;
            }
    }
    return best.match;
}

// Every position in row order, with the threshold raised to the best score.
std::optional<TemplateMatch> exhaustive_scan(const RowScorer& scorer, double total, const BlockBounds* bounds,
                                             double threshold, uint32_t tw, uint32_t th, uint32_t sw, uint32_t sh,
                                             const StopCheck& check) {
    Best best{std::nullopt, threshold};
    uint64_t allowed = difference_bound(best.threshold, total);
    for (uint32_t y = 0; y <= sh - th; ++y) {
        check();
        for (uint32_t x = 0; x <= sw - tw; ++x) {
            if (bounds && bounds->exceeds(x, y, allowed)) continue;
            const double before = best.threshold;
            if (consider(scorer, total, x, y, best, tw, th)) return best.match;
            if (best.threshold != before) allowed = difference_bound(best.threshold, total);
        }
    }
    return best.match;
}

}  // namespace

TemplateScoring::TemplateScoring(std::vector<TemplatePixel> list, const RgbaImage& hay)
    : pixels(std::move(list)),
      total(static_cast<double>(pixels.size()) * pixel_range),
      haystack(&hay),
      haystack_width(hay.width) {
    offsets.reserve(pixels.size());
    for (const auto& p : pixels) offsets.push_back((size_t{p.y} * haystack_width + p.x) * 4);
}

std::optional<double> template_score(const TemplateScoring& ctx, uint32_t x, uint32_t y, double threshold) {
    const uint64_t bound = difference_bound(threshold, ctx.total);
    const uint8_t* base = ctx.haystack->pixels.data() + (size_t{y} * ctx.haystack_width + x) * 4;
    const size_t n = ctx.pixels.size();
    const TemplatePixel* px = ctx.pixels.data();
    const size_t* off = ctx.offsets.data();
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* h = base + off[i];
        sum += absdiff(h[0], px[i].r) + absdiff(h[1], px[i].g) + absdiff(h[2], px[i].b);
        if (sum > bound) return std::nullopt;
    }
    const double score = 1.0 - static_cast<double>(sum) / ctx.total;
    if (score >= threshold) return score;
    return std::nullopt;
}

std::optional<TemplateMatch> match_template(const RgbaImage& haystack, const RgbaImage& templ, double threshold) {
    return match_template(haystack, templ, threshold, {});
}

std::optional<TemplateMatch> match_template(const RgbaImage& haystack, const RgbaImage& templ, double threshold,
                                            const std::function<bool()>& stopped) {
    const HeldWork held("matching a template");
    const StopCheck check{&stopped};
    if (!std::isfinite(threshold) || !(threshold > 0) || threshold > 1)
        throw Error(fmt::format("template threshold must be in (0, 1], got {}", number_text(threshold)));
    const uint32_t tw = templ.width, th = templ.height, sw = haystack.width, sh = haystack.height;
    if (tw == 0 || th == 0) throw Error("template image must not be empty");
    if (tw > sw || th > sh) return std::nullopt;

    // Pixels on a coarse grid come first, so a poor position is given up
    // after a few pixels spread over the whole template.
    const uint32_t step = std::clamp<uint32_t>(std::min(tw, th) / 4, 1, 4);
    std::vector<TemplatePixel> list;
    for (uint32_t py0 = 0; py0 < step; ++py0)
        for (uint32_t px0 = 0; px0 < step; ++px0)
            for (uint32_t py = py0; py < th; py += step)
                for (uint32_t px = px0; px < tw; px += step) {
                    const uint8_t* p = templ.pixels.data() + (size_t{py} * tw + px) * 4;
                    if (p[3] != 0) list.push_back({px, py, p[0], p[1], p[2]});
                }
    if (list.empty()) throw Error("template image is completely transparent");

    const uint64_t positions = uint64_t{sw - tw + 1} * (sh - th + 1);
    const bool exhaustive = tw < exhaustive_side || th < exhaustive_side ||
                            (list.size() <= exhaustive_pixels && positions <= exhaustive_positions);
    const double total = static_cast<double>(list.size()) * pixel_range;
    const RowScorer scorer(haystack, templ);

    if (!exhaustive) return coarse_to_fine(haystack, templ, threshold, scorer, total, check);

    std::optional<BlockBounds> bounds;
    if (BlockBounds::worth_it(positions, list.size())) {
        bounds.emplace(haystack, templ);
        if (!bounds->useful()) bounds.reset();
    }
    // The scan answers the first position of the highest score, if that
    // score reaches the threshold. A scan with a higher threshold that finds
    // anything has found that same position, and the bounds rule out nearly
    // every position at once when only near-perfect ones may pass: templates
    // cut from the same rendering are found that way first.
    if (bounds)
        for (double stage : stages)
            if (threshold < stage)
                if (auto found = exhaustive_scan(scorer, total, &*bounds, stage, tw, th, sw, sh, check)) return found;
    return exhaustive_scan(scorer, total, bounds ? &*bounds : nullptr, threshold, tw, th, sw, sh, check);
}

}  // namespace mendrel::runner
