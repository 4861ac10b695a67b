#include "runner/engines/image/template_match.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "core/error.hpp"
#include "runner/engines/image/compare.hpp"
#include "runner/support/png_fixtures.hpp"

using namespace mendrel;
using namespace mendrel::runner;

namespace {

RgbaImage solid_image(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    RgbaImage img{{}, w, h};
    for (size_t i = 0; i < size_t{w} * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
    return img;
}

uint8_t* template_px(RgbaImage& img, uint32_t x, uint32_t y) { return img.pixels.data() + (size_t{y} * img.width + x) * 4; }

RgbaImage noise(uint32_t w, uint32_t h, uint64_t seed) {
    test::Lcg rng{seed};
    RgbaImage img{std::vector<uint8_t>(size_t{w} * h * 4), w, h};
    for (auto& b : img.pixels) b = rng.next();
    for (size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
    return img;
}

void paste(RgbaImage& dst, const RgbaImage& src, uint32_t x0, uint32_t y0) {
    for (uint32_t y = 0; y < src.height; ++y)
        std::copy_n(src.pixels.data() + size_t{y} * src.width * 4, size_t{src.width} * 4, template_px(dst, x0, y0 + y));
}

std::string error_of(const RgbaImage& hay, const RgbaImage& t, double threshold) {
    try {
        match_template(hay, t, threshold);
    } catch (const Error& e) {
        return e.display();
    }
    return "(no error)";
}

// The search written plainly from its definition, with template_score and
// nothing else, to hold the fast search to the same answers.
std::optional<TemplateMatch> reference_match(const RgbaImage& hay, const RgbaImage& t, double threshold) {
    const uint32_t tw = t.width, th = t.height, sw = hay.width, sh = hay.height;
    if (tw > sw || th > sh) return std::nullopt;
    const uint32_t s = std::clamp<uint32_t>(std::min(tw, th) / 4, 1, 4);
    std::vector<TemplatePixel> list;
    for (uint32_t py0 = 0; py0 < s; ++py0)
        for (uint32_t px0 = 0; px0 < s; ++px0)
            for (uint32_t py = py0; py < th; py += s)
                for (uint32_t x = px0; x < tw; x += s) {
                    const uint8_t* p = t.pixels.data() + (size_t{py} * tw + x) * 4;
                    if (p[3] != 0) list.push_back({x, py, p[0], p[1], p[2]});
                }
    const bool exhaustive = tw < 24 || th < 24 ||
                            (list.size() <= 4096 && uint64_t{sw - tw + 1} * (sh - th + 1) <= 2'000'000);
    TemplateScoring ctx(list, hay);
    std::optional<TemplateMatch> best;
    double current = threshold;
    auto consider = [&](uint32_t x, uint32_t y) {
        auto sc = template_score(ctx, x, y, current);
        if (sc && (!best || *sc > best->score)) {
            best = TemplateMatch{*sc, x, y, tw, th};
            current = *sc;
            return *sc >= 1.0;
        }
        return false;
    };
    if (exhaustive) {
        for (uint32_t y = 0; y <= sh - th; ++y)
            for (uint32_t x = 0; x <= sw - tw; ++x)
                if (consider(x, y)) return best;
        return best;
    }
    RgbaImage hh = downscale_half(hay), ht = downscale_half(t);
    std::vector<TemplatePixel> half;
    for (uint32_t y = 0; y < ht.height; ++y)
        for (uint32_t x = 0; x < ht.width; ++x) {
            const uint8_t* p = ht.pixels.data() + (size_t{y} * ht.width + x) * 4;
            if (p[3] != 0) half.push_back({x, y, p[0], p[1], p[2]});
        }
    if (half.empty()) return std::nullopt;
    TemplateScoring hctx(half, hh);
    const double coarse = std::max(threshold - 0.15, 0.0);
    struct Cand {
        uint32_t x, y;
        double score;
    };
    std::vector<Cand> cands;
    for (uint32_t y = 0; y + ht.height <= hh.height; ++y)
        for (uint32_t x = 0; x + ht.width <= hh.width; ++x) {
            // template_score gives up at the same bound; its threshold check
            // then matches "not given up" up to the bound's rounding.
            auto sc = template_score(hctx, x, y, coarse);
            if (!sc) continue;
            if (cands.size() < 48 || *sc > cands[47].score) {
                cands.push_back({2 * x, 2 * y, *sc});
                std::stable_sort(cands.begin(), cands.end(), [](auto& a, auto& b) { return a.score > b.score; });
                if (cands.size() > 48) cands.resize(48);
            }
        }
    std::set<std::pair<int64_t, int64_t>> visited;
    for (const auto& c : cands)
        for (int64_t y = std::max<int64_t>(int64_t{c.y} - 2, 0); y <= std::min<int64_t>(int64_t{c.y} + 2, sh - th); ++y)
            for (int64_t x = std::max<int64_t>(int64_t{c.x} - 2, 0); x <= std::min<int64_t>(int64_t{c.x} + 2, sw - tw);
                 ++x) {
                if (!visited.insert({x, y}).second) continue;
                if (consider(uint32_t(x), uint32_t(y))) return best;
            }
    return best;
}

void expect_same(const std::optional<TemplateMatch>& got, const std::optional<TemplateMatch>& want,
                 const std::string& what) {
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (!got) return;
    EXPECT_EQ(got->x, want->x) << what;
    EXPECT_EQ(got->y, want->y) << what;
    EXPECT_EQ(got->score, want->score) << what;
    EXPECT_EQ(got->width, want->width) << what;
    EXPECT_EQ(got->height, want->height) << what;
}

}  // namespace

TEST(MatchTemplate, RefusesBadThresholdsAndTemplates) {
    const RgbaImage hay = solid_image(10, 10, 1, 2, 3), t = solid_image(2, 2, 1, 2, 3);
    struct Case {
        double threshold;
        const char* text;
    } cases[] = {
        {0.0, "template threshold must be in (0, 1], got 0"},
        {-0.5, "template threshold must be in (0, 1], got -0.5"},
        {1.5, "template threshold must be in (0, 1], got 1.5"},
        {1.0000000000000002, "template threshold must be in (0, 1], got 1.0000000000000002"},
        {std::numeric_limits<double>::infinity(), "template threshold must be in (0, 1], got inf"},
        {-std::numeric_limits<double>::infinity(), "template threshold must be in (0, 1], got -inf"},
        {std::numeric_limits<double>::quiet_NaN(), "template threshold must be in (0, 1], got NaN"},
        {1e-7, "(no error)"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(hay, t, c.threshold), c.text);

    EXPECT_EQ(error_of(solid_image(3, 3, 0, 0, 0), RgbaImage{{}, 0, 5}, 0.9), "template image must not be empty");
    EXPECT_EQ(error_of(hay, solid_image(3, 3, 0, 0, 0, 0), 0.9), "template image is completely transparent");
    // Larger than the haystack: no match, before the transparency check.
    EXPECT_FALSE(match_template(solid_image(9, 100, 0, 0, 0), solid_image(10, 10, 0, 0, 0), 0.9));
    EXPECT_FALSE(match_template(solid_image(9, 100, 0, 0, 0), solid_image(10, 10, 0, 0, 0, 0), 0.9));
}

TEST(MatchTemplate, ScoresAndTies) {
    // 1x1 on an equal 1x1.
    auto m = match_template(solid_image(1, 1, 5, 6, 7), solid_image(1, 1, 5, 6, 7, 1), 1.0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->score, 1.0);
    EXPECT_EQ(m->x, 0u);
    EXPECT_EQ(m->width, 1u);
    EXPECT_EQ(m->height, 1u);

    // Two occurrences: the upper one wins; in one row, the left one.
    RgbaImage hay = noise(60, 40, 3);
    const RgbaImage t = noise(8, 6, 9);
    paste(hay, t, 40, 20);
    paste(hay, t, 10, 30);
    paste(hay, t, 5, 20);
    m = match_template(hay, t, 0.95);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->x, 5u);
    EXPECT_EQ(m->y, 20u);

    // Off by one in red everywhere: 1 - 1/765; threshold 1 then finds nothing.
    RgbaImage hay2 = noise(50, 50, 4);
    RgbaImage t2 = crop_image(hay2, {17, 11, 9, 9});
    for (size_t i = 0; i < t2.pixels.size(); i += 4) t2.pixels[i] = t2.pixels[i] == 255 ? 254 : t2.pixels[i] + 1;
    m = match_template(hay2, t2, 0.99);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->x, 17u);
    EXPECT_EQ(m->y, 11u);
    EXPECT_DOUBLE_EQ(m->score, 1.0 - 1.0 / 765.0);
    EXPECT_FALSE(match_template(hay2, t2, 1.0));
}

TEST(MatchTemplate, TransparencyAndAlpha) {
    RgbaImage hay = noise(80, 60, 5);
    RgbaImage t = crop_image(hay, {30, 20, 12, 12});
    // Alpha values other than 0 play no part; transparent pixels may hold anything.
    for (size_t i = 3; i < t.pixels.size(); i += 4) t.pixels[i] = 17;
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            uint8_t* p = template_px(t, x, y);
            p[0] = 255 - p[0], p[1] = 0, p[3] = 0;
        }
    auto m = match_template(hay, t, 1.0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->score, 1.0);
    EXPECT_EQ(m->x, 30u);
    EXPECT_EQ(m->y, 20u);
}

TEST(MatchTemplate, FindsTemplatesInScreenshotsAtKnownOffsets) {
    const RgbaImage shot = test::synthetic_screenshot(1280, 720, 11);
    struct Case {
        ImageRegion at;
        double threshold;
    } cases[] = {
        {{0, 0, 16, 16}, 0.9},        // corner, small: exhaustive
        {{500, 300, 64, 64}, 0.9},    // 64x64: exhaustive with many positions
        {{700, 100, 100, 90}, 0.8},   // more than 4096 pixels: coarse to fine
        {{1180, 620, 100, 100}, 0.95},  // bottom-right corner, coarse to fine
        {{333, 457, 23, 200}, 0.9},   // 23 wide: always exhaustive
    };
    for (const auto& c : cases) {
        const RgbaImage t = crop_image(shot, c.at);
        auto m = match_template(shot, t, c.threshold);
        ASSERT_TRUE(m) << c.at.x << "," << c.at.y;
        EXPECT_EQ(m->score, 1.0);
        EXPECT_EQ(m->x, c.at.x);
        EXPECT_EQ(m->y, c.at.y);
        EXPECT_EQ(m->width, c.at.width);
        EXPECT_EQ(m->height, c.at.height);
    }
    // A template that is nowhere in the screenshot.
    EXPECT_FALSE(match_template(shot, noise(40, 40, 99), 0.9));
}

TEST(MatchTemplate, AgreesWithThePlainSearch) {
    // Imperfect copies (noise added, parts transparent) at several
    // thresholds, in both strategies.
    const RgbaImage shot = test::synthetic_screenshot(640, 400, 21);
    test::Lcg rng{77};
    struct Case {
        ImageRegion at;
        double threshold;
        bool holes;
    } cases[] = {
        {{100, 100, 30, 30}, 0.9, false},  {{200, 50, 40, 30}, 0.97, true}, {{10, 300, 20, 20}, 0.5, true},
        {{300, 200, 80, 70}, 0.9, false},  {{400, 120, 90, 90}, 0.85, true}, {{50, 60, 70, 70}, 0.99, false},
        {{600, 10, 40, 40}, 0.7, false},
    };
    for (const auto& c : cases) {
        RgbaImage t = crop_image(shot, c.at);
        for (auto& b : t.pixels) b = static_cast<uint8_t>(std::clamp(int(b) + int(rng.next() % 7) - 3, 0, 255));
        for (size_t i = 3; i < t.pixels.size(); i += 4) t.pixels[i] = 255;
        if (c.holes)
            for (uint32_t y = 0; y < t.height; y += 3)
                for (uint32_t x = 0; x < t.width / 2; ++x) template_px(t, x, y)[3] = 0;
        const std::string what = std::to_string(c.at.x) + "," + std::to_string(c.at.y);
        expect_same(match_template(shot, t, c.threshold), reference_match(shot, t, c.threshold), what);
    }
    // Templates of pure noise: the best of many weak positions, or none.
    for (double threshold : {0.6, 0.7, 0.75}) {
        RgbaImage t = noise(26, 25, 5);
        expect_same(match_template(shot, t, threshold), reference_match(shot, t, threshold), "noise");
    }
}

TEST(MatchTemplate, BestPositionWhateverOrderItIsFoundIn) {
    // Copies of one patch of differing quality placed in a screenshot: the
    // answer is the first position of the best score, as the plain search
    // gives it, whether a near-perfect copy exists or not.
    const RgbaImage shot = test::synthetic_screenshot(480, 320, 31);
    const RgbaImage patch = crop_image(shot, {200, 150, 40, 40});
    auto altered = [&](int spread, uint64_t seed) {
        RgbaImage t = patch;
        test::Lcg rng{seed};
        for (size_t i = 0; i < t.pixels.size(); ++i)
            if (i % 4 != 3 && spread > 0)
                t.pixels[i] = static_cast<uint8_t>(std::clamp(int(t.pixels[i]) + int(rng.next() % (2 * spread + 1)) - spread, 0, 255));
        return t;
    };
    struct Case {
        int early_spread, late_spread;  // -1: no copy
        double threshold;
    } cases[] = {
        {0, 0, 0.9},    // two perfect copies: the upper one
        {3, 0, 0.9},    // a good copy above a perfect one
        {6, 2, 0.8},    // neither near-perfect
        {2, 6, 0.95},   // the better one comes first
        {12, -1, 0.9},  // one weak copy only
        {-1, -1, 0.99}, // the patch where it was cut, nothing else
    };
    for (const auto& c : cases) {
        RgbaImage hay = shot;
        if (c.early_spread >= 0) paste(hay, altered(c.early_spread, 1), 40, 30);
        if (c.late_spread >= 0) paste(hay, altered(c.late_spread, 2), 380, 250);
        const std::string what = std::to_string(c.early_spread) + "/" + std::to_string(c.late_spread);
        expect_same(match_template(hay, patch, c.threshold), reference_match(hay, patch, c.threshold), what);
        const RgbaImage t = altered(1, 3);
        expect_same(match_template(hay, t, c.threshold), reference_match(hay, t, c.threshold), what + " altered");
    }
}

TEST(MatchTemplate, AStoppedSearchEndsBetweenRowsAndAnUnstoppedOneAnswersTheSame) {
    // Both strategies: a small template (exhaustive) and a large one
    // (coarse to fine), on a screenshot where neither is found at once.
    const RgbaImage shot = test::synthetic_screenshot(640, 400, 31);
    for (const RgbaImage& t : {noise(30, 30, 3), noise(120, 100, 4)}) {
        const std::string what = std::to_string(t.width) + "x" + std::to_string(t.height);
        // Never stopped: the same answer as the plain call, the question
        // asked once per row or candidate (not per position).
        uint64_t asked = 0;
        const std::function<bool()> never = [&] {
            ++asked;
            return false;
        };
        expect_same(match_template(shot, t, 0.9, never), match_template(shot, t, 0.9), what);
        EXPECT_GT(asked, 0u) << what;
        EXPECT_LE(asked, uint64_t{3} * (shot.height + 48)) << what;
        // Stopped after a few questions: the search ends there.
        uint64_t left = 5;
        const std::function<bool()> soon = [&] { return left-- == 0; };
        EXPECT_THROW(match_template(shot, t, 0.9, soon), MatchStopped) << what;
        EXPECT_EQ(left, UINT64_MAX) << what;  // asked exactly once more after the fifth
    }
}
