/*
 * Finds where a template image fits best in a larger one, scoring a position as 1 minus the summed
 * colour difference over the largest possible one. `match_template` lists the template's visible
 * pixels, then either scores every position or asks `coarse_candidates` for promising places at
 * half size and scores only their surroundings. Both ways go through `consider`, which raises the
 * threshold in `Best` with each better match, so `template_score` gives up on later positions
 * sooner.
 */
#include "runner/image/template.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/float_text.hpp"
#include "runner/image/compare.hpp"

namespace mendrel::runner {

namespace {

constexpr double pixel_range = 765.0;  // 3 * 255: the most one pixel can differ
constexpr size_t max_candidates = 48;
constexpr uint32_t exhaustive_side = 24;
constexpr size_t exhaustive_pixels = 4096;
constexpr uint64_t exhaustive_positions = 2'000'000;
// Taken off the threshold at half size, so a place that scores a little lower there still gets its
// full-size check.
constexpr double coarse_slack = 0.15;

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
    // The literal is 2^64 as a double; casting a value that large would be undefined.
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(std::floor(v));
}

inline unsigned absdiff(uint8_t a, uint8_t b) { return a > b ? unsigned(a - b) : unsigned(b - a); }

// `threshold` starts as the caller's and then follows the score of the best match.
struct Best {
    std::optional<TemplateMatch> match;
    double threshold;
};

// Scores (x, y) and keeps it when it beats the best so far; true when the
// match is perfect and the search can stop.
bool consider(const TemplateScoring& ctx, uint32_t x, uint32_t y, Best& best, uint32_t tw, uint32_t th) {
    auto score = template_score(ctx, x, y, best.threshold);
    if (!score) return false;
    // An equal score does not replace the match, so the position tried first wins.
    if (best.match && !(*score > best.match->score)) return false;
    best.match = TemplateMatch{*score, x, y, tw, th};
    best.threshold = *score;
    // A score of 1 means no visible pixel differs at all, so nothing later can beat it.
    return *score >= 1.0;
}

struct Candidate {
    uint32_t x;
    uint32_t y;
    double score;
};

// The 48 best positions at half resolution (in full-size coordinates), best
// first, earlier positions first among equal scores.
std::vector<Candidate> coarse_candidates(const RgbaImage& haystack, const RgbaImage& templ, double threshold) {
    std::vector<Candidate> list;
    const RgbaImage hh = downscale_half(haystack);
    const RgbaImage ht = downscale_half(templ);
    struct HalfPixel {
        size_t offset;
        uint8_t r, g, b;
    };
    std::vector<HalfPixel> half;
    for (uint32_t y = 0; y < ht.height; ++y)
        for (uint32_t x = 0; x < ht.width; ++x) {
            const uint8_t* p = ht.pixels.data() + (size_t{y} * ht.width + x) * 4;
            // The offset is counted in the haystack's row width, so adding it to a position's base
            // reaches the pixel under this one.
            if (p[3] != 0) half.push_back({(size_t{y} * hh.width + x) * 4, p[0], p[1], p[2]});
        }
    if (half.empty()) return list;

    const double coarse_total = static_cast<double>(half.size()) * pixel_range;
    // At threshold 0.9 places down to about 0.75 stay in. Below 0.15 the floor is 0 and no place
    // is given up early.
    const uint64_t bound = floor_to_u64((1.0 - std::max(threshold - coarse_slack, 0.0)) * coarse_total) + 1;
    list.reserve(max_candidates + 1);
    const uint8_t* hay = hh.pixels.data();
    // Written as a sum because `hh.height - ht.height` would wrap around for a template larger
    // than the haystack.
    for (uint32_t y = 0; y + ht.height <= hh.height; ++y) {
        for (uint32_t x = 0; x + ht.width <= hh.width; ++x) {
            const uint8_t* base = hay + (size_t{y} * hh.width + x) * 4;
            uint64_t sum = 0;
            bool gave_up = false;
            for (const auto& p : half) {
                const uint8_t* h = base + p.offset;
                sum += absdiff(h[0], p.r) + absdiff(h[1], p.g) + absdiff(h[2], p.b);
                if (sum > bound) {
                    gave_up = true;
                    break;
                }
            }
            if (gave_up) continue;
            const double score = 1.0 - static_cast<double>(sum) / coarse_total;
            // With a full list, a place that only equals the last one is dropped, as the earlier
            // one ranks higher.
            if (list.size() >= max_candidates && !(score > list[max_candidates - 1].score)) continue;
            // Inserting before the first lower score puts equal scores in scan order.
            auto at = std::find_if(list.begin(), list.end(), [&](const Candidate& c) { return c.score < score; });
            list.insert(at, Candidate{2 * x, 2 * y, score});
            if (list.size() > max_candidates) list.pop_back();
        }
    }
    return list;
}

}  // namespace

// Keeps a pointer to `hay`, which must outlive this object. `total` is computed from the member
// `pixels`, as `list` has been moved from by then.
TemplateScoring::TemplateScoring(std::vector<TemplatePixel> list, const RgbaImage& hay)
    : pixels(std::move(list)),
      total(static_cast<double>(pixels.size()) * pixel_range),
      haystack(&hay),
      haystack_width(hay.width) {
    offsets.reserve(pixels.size());
    // In a haystack 100 pixels wide, template pixel (3, 2) gets offset (2 * 100 + 3) * 4 = 812.
    for (const auto& p : pixels) offsets.push_back((size_t{p.y} * haystack_width + p.x) * 4);
}

// The template must fit at (x, y), as nothing here checks the range. The bound is one looser than
// the threshold, and the exact test at the end decides. With 10 pixels (total 7650) and threshold
// 0.75 the bound is 1913: a sum of 1912 scores just over 0.75 and is kept, 1913 is read to the end
// but refused, and 1914 stops the loop.
std::optional<double> template_score(const TemplateScoring& ctx, uint32_t x, uint32_t y, double threshold) {
    const uint64_t bound = floor_to_u64((1.0 - threshold) * ctx.total) + 1;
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
    // The finite test also catches NaN.
    if (!std::isfinite(threshold) || !(threshold > 0) || threshold > 1)
        throw Error(fmt::format("template threshold must be in (0, 1], got {}", number_text(threshold)));
    const uint32_t tw = templ.width, th = templ.height, sw = haystack.width, sh = haystack.height;
    if (tw == 0 || th == 0) throw Error("template image must not be empty");
    if (tw > sw || th > sh) return std::nullopt;

    // Pixels on a coarse grid come first, so a poor position is given up
    // after a few pixels spread over the whole template.
    const uint32_t step = std::clamp<uint32_t>(std::min(tw, th) / 4, 1, 4);
    std::vector<TemplatePixel> list;
    // The outer two loops shift the grid, so each pixel is visited exactly once: step 4 makes 16
    // passes, the first over (0, 0), (4, 0), (8, 0) and so on.
    for (uint32_t py0 = 0; py0 < step; ++py0)
        for (uint32_t px0 = 0; px0 < step; ++px0)
            for (uint32_t py = py0; py < th; py += step)
                for (uint32_t px = px0; px < tw; px += step) {
                    const uint8_t* p = templ.pixels.data() + (size_t{py} * tw + px) * 4;
                    if (p[3] != 0) list.push_back({px, py, p[0], p[1], p[2]});
                }
    if (list.empty()) throw Error("template image is completely transparent");

    const uint64_t positions = uint64_t{sw - tw + 1} * (sh - th + 1);
    // A template with a side under 24 is always searched in full. An opaque 50x50 one has 2500
    // pixels and, in a 1000x1000 image, 951 * 951 = 904401 positions, so it is too; an opaque
    // 65x64 one has 4160 pixels and takes the coarse way.
    const bool exhaustive = tw < exhaustive_side || th < exhaustive_side ||
                            (list.size() <= exhaustive_pixels && positions <= exhaustive_positions);
    const TemplateScoring ctx(std::move(list), haystack);
    Best best{std::nullopt, threshold};

    if (exhaustive) {
        for (uint32_t y = 0; y <= sh - th; ++y)
            for (uint32_t x = 0; x <= sw - tw; ++x)
                if (consider(ctx, x, y, best, tw, th)) return best.match;
        return best.match;
    }

    std::unordered_set<uint64_t> visited;
    for (const auto& c : coarse_candidates(haystack, templ, threshold)) {
        // Half-size places are exact only to two pixels, so up to 25 positions around each are
        // tried, clamped to where the template fits. Signed 64-bit values let `c.y - 2` go below
        // zero before the clamp.
        const int64_t y_from = std::max<int64_t>(int64_t{c.y} - 2, 0);
        const int64_t y_to = std::min<int64_t>(int64_t{c.y} + 2, sh - th);
        const int64_t x_from = std::max<int64_t>(int64_t{c.x} - 2, 0);
        const int64_t x_to = std::min<int64_t>(int64_t{c.x} + 2, sw - tw);
        for (int64_t y = y_from; y <= y_to; ++y)
            for (int64_t x = x_from; x <= x_to; ++x) {
                // Windows of neighbouring candidates overlap; the key packs y above x so no
                // position is scored twice.
                if (!visited.insert((uint64_t(y) << 32) | uint64_t(x)).second) continue;
                if (consider(ctx, uint32_t(x), uint32_t(y), best, tw, th)) return best.match;
            }
    }
    return best.match;
}

}  // namespace mendrel::runner
