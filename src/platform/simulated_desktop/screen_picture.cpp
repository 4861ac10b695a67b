#include "platform/simulated_desktop/screen_picture.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/picture.hpp"

namespace mendrel::platform::desktop {

namespace {

// The 5x8 pattern of a character in the built-in font: bit gy * 5 + gx
// marks the pixel (gx, gy).
uint64_t glyph_bits(unsigned char ch) {
    uint64_t bits = (uint64_t(ch) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(ch) << 17);
    return bits | 0x8000000001ull;  // every glyph leaves a mark
}

#if defined(__SSE2__)
// For each pattern of four pixels, the pixels it marks as all-ones lanes
// (a plain array: std::array would drop the vector type's alignment).
struct GlyphMasks {
    __m128i lanes[16];
};
const GlyphMasks kGlyphMasks = [] {
    GlyphMasks masks{};
    for (int p = 0; p < 16; ++p)
        masks.lanes[p] = _mm_set_epi32(p & 8 ? -1 : 0, p & 4 ? -1 : 0, p & 2 ? -1 : 0, p & 1 ? -1 : 0);
    return masks;
}();
#endif

// The four bytes of an opaque pixel of colour 0xRRGGBB, as laid out in a
// raster: blue, green, red, alpha.
uint32_t bgra_of(uint32_t rgb) {
    const uint8_t px[4] = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255};
    uint32_t bgra;
    std::memcpy(&bgra, px, 4);
    return bgra;
}

// `count` pixels of one colour from `at` on: plain stores, vector-wide
// where the processor allows (a screen's fills write every pixel at least
// once).
#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t fill_pixels_avx2(uint8_t* at, size_t count, uint32_t bgra) {
    const __m256i v = _mm256_set1_epi32(int32_t(bgra));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + i * 4), v);
    return i;
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

void fill_pixels(uint8_t* at, size_t count, uint32_t bgra) {
    size_t i = 0;
#if defined(__x86_64__)
    if (have_avx2()) i = fill_pixels_avx2(at, count, bgra);
#endif
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(int32_t(bgra));
    for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i * 4), v);
#endif
    for (; i < count; ++i) std::memcpy(at + i * 4, &bgra, 4);
}

// Plays recorded fills and glyphs into a BGRA raster whose first pixel is
// the top left one of the screen rectangle `area`, rows `stride` bytes
// apart, clipping each to `area`. With `rows`, fills skip the rows of the
// area whose flag is 0 (rows that are never read).
struct Raster {
    uint8_t* pixels;
    SimRect area;
    size_t stride;
    const uint8_t* rows = nullptr;
    Raster(uint8_t* pixels, SimRect area) : pixels(pixels), area(area), stride(size_t(std::max(area.width, 0)) * 4) {}
    Raster(uint8_t* pixels, SimRect area, size_t stride, const uint8_t* rows)
        : pixels(pixels), area(area), stride(stride), rows(rows) {}
    void fill(const SimRect& r, uint32_t rgb) {
        const SimRect c = intersect(r, area);
        if (c.width <= 0 || c.height <= 0) return;
        const uint32_t bgra = bgra_of(rgb);
        const size_t first_row = size_t(c.y - area.y);
        uint8_t* first = pixels + first_row * stride + size_t(c.x - area.x) * 4;
        for (int32_t y = 0; y < c.height; ++y)
            if (!rows || rows[first_row + size_t(y)]) fill_pixels(first + size_t(y) * stride, size_t(c.width), bgra);
    }
    // The built-in bitmap font: a 5x8 pattern per character inside the
    // 7x12 cell, taken from the character's code.
    void glyph(int32_t x, int32_t y, unsigned char ch, uint32_t rgb) {
        const uint64_t bits = glyph_bits(ch);
        const uint32_t ink = bgra_of(rgb);
        const int32_t top = std::max(0, area.y - (y + 2)), bottom = std::min(8, area.y + area.height - (y + 2));
        const int32_t left = std::max(0, area.x - (x + 1)), right = std::min(5, area.x + area.width - (x + 1));
#if defined(__SSE2__)
        if (left == 0 && right == 5) {
            // Whole rows of the pattern: four pixels blended in one register,
            // then the fifth.
            const __m128i colour = _mm_set1_epi32(int32_t(ink));
            uint8_t* row = pixels + int64_t(y + 2 + top - area.y) * int64_t(stride) + int64_t(x + 1 - area.x) * 4;
            for (int32_t gy = top; gy < bottom; ++gy, row += stride) {
                const auto pattern = uint32_t(bits >> (gy * 5)) & 31;
                if (!pattern) continue;
                const __m128i mask = kGlyphMasks.lanes[pattern & 15];
                const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row),
                                 _mm_or_si128(_mm_and_si128(mask, colour), _mm_andnot_si128(mask, old)));
                if (pattern & 16) std::memcpy(row + 16, &ink, 4);
            }
            return;
        }
#endif
        for (int32_t gy = top; gy < bottom; ++gy)
            for (int32_t gx = left; gx < right; ++gx)
                if (bits >> (gy * 5 + gx) & 1)
                    std::memcpy(pixels + int64_t(y + 2 + gy - area.y) * int64_t(stride) + int64_t(x + 1 + gx - area.x) * 4,
                                &ink, 4);
    }
    void play(const PaintOp& op) {
        if (op.glyph) glyph(op.rect.x, op.rect.y, op.glyph, op.rgb);
        else fill(op.rect, op.rgb);
    }
};

}  // namespace

void paint_ops(const std::vector<PaintOp>& ops, const SimRect& area, uint8_t* pixels) {
    Raster r(pixels, area);
    for (const auto& op : ops) r.play(op);
}

void ScreenPicture::repaint(SimRect area, std::vector<PaintOp>& ops) {
    area_ = area;
    std::swap(ops_, ops);
    ops.clear();
    painted_ = false;
    shrunk_width_ = shrunk_height_ = 0;
}

const std::vector<uint8_t>& ScreenPicture::pixels() const {
    if (!painted_) {
        pixels_.resize(size_t(std::max(area_.width, 0)) * size_t(std::max(area_.height, 0)) * 4);
        paint_ops(ops_, area_, pixels_.data());
        painted_ = true;
    }
    return pixels_;
}

namespace {

// What a shrink of a scene works in besides its result, kept for the next
// frame of the thread.
struct ShrinkScratch {
    std::vector<uint32_t> band_of;  // the band of each source row
    std::vector<uint32_t> starts, listed, next;
    std::vector<uint8_t> fresh;  // per source row of a band: 1 where it may differ from the row above
    std::vector<const uint8_t*> row_at;  // per source row of a band: the painted row with its pixels
    std::vector<uint8_t> band;
    std::vector<uint8_t> inked;       // per source row of a band: 1 where a glyph's pattern lies
    std::vector<int32_t> ink_count;   // per source row of a band: patterns starting less those ending
    std::vector<uint32_t> layer_of;   // per source row of a band: its layer of fills
    std::vector<uint8_t> layers;      // the fills alone, a row per layer
    std::vector<std::pair<int64_t, int64_t>> inked_rows;  // per 16 columns: the rows glyphs inked there
};

ShrinkScratch& shrink_scratch() {
    thread_local ShrinkScratch scratch;
    return scratch;
}

}  // namespace

// The shrink made straight from the scene, a band of target rows at a time:
// each band painted at full size into a buffer small enough to stay in the
// cache, then shrunk. A row is painted only where it may differ from the one
// above it (the band's first row, a row where a fill starts or ends, the
// rows of a glyph's pattern and the row below them); the rows between take
// the pixels of the last painted one, so a target row whose source rows are
// all one painted row is the pair average of that row, and a target row
// made of the same painted rows as the one above is a copy of it.
void ScreenPicture::shrink_scene(uint32_t width, uint32_t height, const RowsMade& rows_made) const {
    const auto source_width = uint32_t(std::max(area_.width, 0)), source_height = uint32_t(std::max(area_.height, 0));
    AreaAverage scaler(source_width, source_height, width, height, PixelLayout::Bgra);
    ShrinkScratch& s = shrink_scratch();
    constexpr uint32_t kBandRows = 16;
    const uint32_t bands = (height + kBandRows - 1) / kBandRows;
    auto band_first = [&](uint32_t b) { return scaler.first_row(std::min(b * kBandRows, height)); };
    s.band_of.resize(source_height);
    uint32_t tallest = 0;
    for (uint32_t b = 0; b < bands; ++b) {
        const uint32_t from = band_first(b), to = band_first(b + 1);
        std::fill(s.band_of.begin() + from, s.band_of.begin() + to, b);
        tallest = std::max(tallest, to - from);
    }
    // The source rows an op touches (a glyph's: the rows of its pattern),
    // from the area's top.
    auto rows_of = [&](const PaintOp& op) {
        const int32_t top = op.glyph ? op.rect.y + 2 : op.rect.y, rows = op.glyph ? 8 : op.rect.height;
        const int64_t a = std::max<int64_t>(top, area_.y) - area_.y;
        const int64_t z = std::min<int64_t>(int64_t(top) + rows, int64_t(area_.y) + area_.height) - area_.y;
        return std::pair{a, z};
    };
    // Each op listed under every band whose rows it touches, in order.
    s.starts.assign(bands + 1, 0);
    for (const auto& op : ops_) {
        const auto [a, z] = rows_of(op);
        if (a >= z) continue;
        for (uint32_t b = s.band_of[a]; b <= s.band_of[z - 1]; ++b) ++s.starts[b + 1];
    }
    for (uint32_t b = 0; b < bands; ++b) s.starts[b + 1] += s.starts[b];
    s.listed.resize(s.starts[bands]);
    s.next.assign(s.starts.begin(), s.starts.end() - 1);
    for (uint32_t i = 0; i < ops_.size(); ++i) {
        const auto [a, z] = rows_of(ops_[i]);
        if (a >= z) continue;
        for (uint32_t b = s.band_of[a]; b <= s.band_of[z - 1]; ++b) s.listed[s.next[b]++] = i;
    }

    shrunk_.resize(size_t(width) * height * 4);
    s.band.resize(size_t(source_width) * tallest * 4);
    const size_t stride = size_t(source_width) * 4, out_stride = size_t(width) * 4;
    for (uint32_t b = 0; b < bands; ++b) {
        const uint32_t from = band_first(b), to = band_first(b + 1), rows = to - from;
        const int32_t band_top = area_.y + int32_t(from), band_bottom = band_top + int32_t(rows);
        // Rows where the fills covering them change (the band's first,
        // and where a fill starts or ends), rows a glyph's pattern inks, and
        // whether a fill comes after a glyph it may cover.
        s.fresh.assign(rows, 0);
        s.inked.resize(rows);
        s.fresh[0] = 1;
        s.inked_rows.assign(source_width / 16 + 2, {INT64_MAX, INT64_MIN});
        auto mark = [&](int64_t row) {
            if (row > band_top && row < band_bottom) s.fresh[size_t(row - band_top)] = 1;
        };
        auto cell = [&](int64_t x) { return size_t(std::clamp<int64_t>(x - area_.x, 0, source_width) / 16); };
        bool layered = true, glyph_seen = false;
        s.ink_count.assign(rows + 1, 0);
        for (uint32_t k = s.starts[b]; k < s.starts[b + 1]; ++k) {
            const PaintOp& op = ops_[s.listed[k]];
            if (op.glyph) {
                // Counted where a pattern starts and ends; summed below.
                const int64_t top = std::max<int64_t>(int64_t(op.rect.y) + 2, band_top),
                              end = std::min<int64_t>(int64_t(op.rect.y) + 10, band_bottom);
                if (top < end) {
                    ++s.ink_count[size_t(top - band_top)];
                    --s.ink_count[size_t(end - band_top)];
                }
                glyph_seen = true;
                for (size_t c = cell(op.rect.x), z = cell(int64_t(op.rect.x) + kGlyphWidth); c <= z; ++c) {
                    auto& [first_inked, end_inked] = s.inked_rows[c];
                    first_inked = std::min<int64_t>(first_inked, int64_t(op.rect.y) + 2);
                    end_inked = std::max<int64_t>(end_inked, int64_t(op.rect.y) + 10);
                }
            } else {
                mark(op.rect.y);
                mark(int64_t(op.rect.y) + op.rect.height);
                if (layered && glyph_seen)
                    for (size_t c = cell(op.rect.x), z = cell(int64_t(op.rect.x) + op.rect.width); c <= z; ++c)
                        if (op.rect.y < s.inked_rows[c].second && int64_t(op.rect.y) + op.rect.height > s.inked_rows[c].first)
                            layered = false;
            }
        }
        for (uint32_t i = 0, inks = 0; i < rows; ++i) {
            inks += uint32_t(s.ink_count[i]);
            s.inked[i] = inks != 0;
        }
        s.row_at.resize(rows);
        if (layered) {
            // No fill covers a glyph painted before it: the fills are played
            // first, once per layer of rows they cover alike, then each inked
            // row is its layer's copy with the glyphs drawn over it. Rows
            // without ink are their layer's row.
            s.layer_of.resize(rows);
            uint32_t layers = 0;
            for (uint32_t i = 0; i < rows; ++i) s.layer_of[i] = (layers += s.fresh[i]) - 1;
            s.layers.resize(size_t(layers) * stride);
            for (uint32_t k = s.starts[b]; k < s.starts[b + 1]; ++k) {
                const PaintOp& op = ops_[s.listed[k]];
                if (op.glyph) continue;
                const SimRect c = intersect(op.rect, {area_.x, band_top, area_.width, int32_t(rows)});
                if (c.width <= 0 || c.height <= 0) continue;
                const uint32_t bgra = bgra_of(op.rgb);
                for (uint32_t l = s.layer_of[size_t(c.y - band_top)], z = s.layer_of[size_t(c.y + c.height - 1 - band_top)];
                     l <= z; ++l)
                    fill_pixels(s.layers.data() + size_t(l) * stride + size_t(c.x - area_.x) * 4, size_t(c.width), bgra);
            }
            for (uint32_t i = 0; i < rows; ++i) {
                const uint8_t* layer = s.layers.data() + size_t(s.layer_of[i]) * stride;
                if (!s.inked[i]) {
                    s.row_at[i] = layer;
                    continue;
                }
                uint8_t* row = s.band.data() + size_t(i) * stride;
                std::memcpy(row, layer, stride);
                s.row_at[i] = row;
            }
            Raster r(s.band.data(), {area_.x, band_top, area_.width, int32_t(rows)}, stride, nullptr);
            for (uint32_t k = s.starts[b]; k < s.starts[b + 1]; ++k)
                if (ops_[s.listed[k]].glyph) r.play(ops_[s.listed[k]]);
        } else {
            // A row is painted only where it may differ from the one above:
            // where the fills change, and a glyph's pattern rows and the row
            // below them.
            for (uint32_t i = 0; i < rows; ++i)
                if (s.inked[i]) s.fresh[i] = 1;
            for (uint32_t i = 1; i < rows; ++i)
                if (s.inked[i - 1] && !s.inked[i]) s.fresh[i] = 1;
            // Every pixel of a painted row is painted before it is read: the
            // scene's first fill covers the whole area.
            Raster r(s.band.data(), {area_.x, band_top, area_.width, int32_t(rows)}, stride, s.fresh.data());
            for (uint32_t k = s.starts[b]; k < s.starts[b + 1]; ++k) r.play(ops_[s.listed[k]]);
            for (uint32_t i = 0; i < rows; ++i)
                s.row_at[i] = s.fresh[i] ? s.band.data() + size_t(i) * stride : s.row_at[i - 1];
        }
        const uint32_t first = b * kBandRows, last = std::min(first + kBandRows, height);
        uint8_t* made = shrunk_.data() + size_t(first) * out_stride;
        for (uint32_t y = first; y < last; ++y) {
            const uint32_t at = scaler.first_row(y) - from, count = scaler.first_row(y + 1) - scaler.first_row(y);
            const uint8_t* const* own = s.row_at.data() + at;
            uint8_t* out = made + size_t(y - first) * out_stride;
            if (y > first) {
                const uint32_t above = scaler.first_row(y - 1) - from;
                if (at - above == count && std::equal(own, own + count, s.row_at.data() + above)) {
                    std::memcpy(out, out - out_stride, out_stride);
                    continue;
                }
            }
            scaler.scale_row(y, own, out);
        }
        if (rows_made) rows_made(made, last - first);
    }
}

const std::vector<uint8_t>& ScreenPicture::shrunk(uint32_t width, uint32_t height, const RowsMade& rows_made) const {
    if (!shrunk_.empty() && shrunk_width_ == width && shrunk_height_ == height) {
        if (rows_made) rows_made(shrunk_.data(), height);
        return shrunk_;
    }
    const auto source_width = uint32_t(std::max(area_.width, 0)), source_height = uint32_t(std::max(area_.height, 0));
    if (painted_) {
        scale_area_average({pixels_.data(), source_width, source_height, PixelLayout::Bgra}, width, height, shrunk_);
        if (rows_made) rows_made(shrunk_.data(), height);
    } else {
        shrink_scene(width, height, rows_made);
    }
    shrunk_width_ = width;
    shrunk_height_ = height;
    return shrunk_;
}

}  // namespace mendrel::platform::desktop
