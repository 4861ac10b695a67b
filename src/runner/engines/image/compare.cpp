/*
 * Compares, crops and halves decoded RGBA images, which lie row by row from the top with four
 * bytes a pixel and no padding between rows. Regions may reach past the image: their edges
 * saturate first and are then clamped to the image before pixels are touched. Offsets are worked
 * out from width and height, so `pixels` must hold width x height x 4 bytes. The inputs stay
 * unchanged.
 */
#include "runner/engines/image/compare.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/handler_watch.hpp"

namespace mendrel::runner {

namespace {

// Adds in 64 bits, because in 32 bits 4294967290 + 10 would wrap to 4 and put a region's right
// edge before its left one. Here it gives 4294967295.
uint32_t saturating_add(uint32_t a, uint32_t b) {
    const uint64_t sum = uint64_t{a} + b;
    return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(sum);
}

}  // namespace

uint32_t ImageRegion::right() const { return saturating_add(x, width); }
uint32_t ImageRegion::bottom() const { return saturating_add(y, height); }

ImageDiff compare_images(const RgbaImage& actual, const RgbaImage& expected,
                         std::span<const ImageRegion> ignore) {
    const HeldWork held("comparing images");
    if (actual.width != expected.width || actual.height != expected.height)
        throw Error(fmt::format("image dimensions differ: expected {}x{}, got {}x{}", expected.width,
                                expected.height, actual.width, actual.height));
    ImageDiff diff;
    const uint32_t w = actual.width;
    // One flag per column, rebuilt for each row. Overlapping regions set the same flag again, so a
    // pixel they share is still left out just once.
    std::vector<uint8_t> ignored(w);
    for (uint32_t y = 0; y < actual.height; ++y) {
        bool any_ignored = false;
        std::fill(ignored.begin(), ignored.end(), 0);
        for (const auto& r : ignore) {
            if (y < r.y || y >= r.bottom()) continue;
            // Clamping both edges keeps the fill inside the row: at a width of 100, a region at x
            // 90 that is 20 wide flags columns 90 to 99.
            const uint32_t from = std::min(r.x, w), to = std::min(r.right(), w);
            if (from >= to) continue;
            std::fill(ignored.begin() + from, ignored.begin() + to, 1);
            any_ignored = true;
        }
        const uint8_t* a = actual.pixels.data() + size_t{y} * w * 4;
        const uint8_t* e = expected.pixels.data() + size_t{y} * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            if (any_ignored && ignored[x]) continue;
            ++diff.compared;
            if (std::memcmp(a + 4 * size_t{x}, e + 4 * size_t{x}, 4) != 0) ++diff.mismatched;
        }
    }
    diff.mismatch_ratio =
        diff.compared == 0 ? 0.0 : static_cast<double>(diff.mismatched) / static_cast<double>(diff.compared);
    return diff;
}

RgbaImage crop_image(const RgbaImage& image, const ImageRegion& region) {
    const HeldWork held("cropping an image");
    const uint32_t right = std::min(region.right(), image.width);
    const uint32_t bottom = std::min(region.bottom(), image.height);
    // The strict comparison also refuses a region of zero width or height, as its right or bottom
    // edge then equals its start.
    if (!(region.x < right && region.y < bottom))
        throw Error(fmt::format("crop region ({}, {}, {}x{}) is outside {}x{} image", region.x, region.y,
                                region.width, region.height, image.width, image.height));
    RgbaImage out;
    out.width = right - region.x;
    out.height = bottom - region.y;
    const size_t row = size_t{out.width} * 4;
    out.pixels.reserve(row * out.height);
    for (uint32_t y = region.y; y < bottom; ++y) {
        const uint8_t* src = image.pixels.data() + (size_t{y} * image.width + region.x) * 4;
        out.pixels.insert(out.pixels.end(), src, src + row);
    }
    return out;
}

RgbaImage downscale_half(const RgbaImage& image) {
    const uint32_t w = image.width, h = image.height;
    if (w == 0 || h == 0) return image;  // nothing to average
    RgbaImage out;
    out.width = std::max<uint32_t>(1, w / 2);
    out.height = std::max<uint32_t>(1, h / 2);
    out.pixels.resize(size_t{out.width} * out.height * 4);
    const uint8_t* src = image.pixels.data();
    uint8_t* dst = out.pixels.data();
    for (uint32_t y = 0; y < out.height; ++y) {
        // The clamp matters only when the height is 1 and row 0 serves as both rows. A height of 5
        // gives 2 output rows, from source rows 0-1 and 2-3; row 4 is unused.
        const uint32_t y0 = 2 * y, y1 = std::min(2 * y + 1, h - 1);
        const uint8_t* row0 = src + size_t{y0} * w * 4;
        const uint8_t* row1 = src + size_t{y1} * w * 4;
        for (uint32_t x = 0; x < out.width; ++x) {
            const size_t x0 = 2 * size_t{x} * 4, x1 = size_t{std::min(2 * x + 1, w - 1)} * 4;
            for (size_t c = 0; c < 4; ++c) {
                // Four bytes add up to as much as 1020, so the sum needs more than a byte. Values
                // 1, 2, 2 and 2 give 7 / 4 = 1.
                const unsigned sum = unsigned{row0[x0 + c]} + row0[x1 + c] + row1[x0 + c] + row1[x1 + c];
                *dst++ = static_cast<uint8_t>(sum / 4);
            }
        }
    }
    return out;
}

}  // namespace mendrel::runner
