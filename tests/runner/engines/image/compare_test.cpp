/*
 * Checks pixel comparison, cropping and halving on small images built in memory, so no image files
 * are needed. Images start as one flat colour, single channels are then changed in place, and the
 * results are compared with counts or bytes worked out by hand. Refusals are thrown as Error,
 * which a helper turns into text so that the exact message can be compared. Many cases sit on an
 * edge: empty or oversized regions, sums beyond 32 bits, and odd sizes.
 */
#include "runner/engines/image/compare.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "runner/support/png_fixtures.hpp"

using namespace mendrel;
using namespace mendrel::runner;

namespace {

RgbaImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    RgbaImage img{{}, w, h};
    for (size_t i = 0; i < size_t{w} * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
    return img;
}

// Pixels lie row by row, four bytes each, so (10, 10) in an image 100 wide starts at byte (10 *
// 100 + 10) * 4 = 4040. There is no range check, and the pointer is valid only until the pixel
// vector reallocates.
uint8_t* px(RgbaImage& img, uint32_t x, uint32_t y) { return img.pixels.data() + (size_t{y} * img.width + x) * 4; }

// The call is passed as a function so that it runs inside the try block. A call that does not
// throw gives "(no error)", which then shows up as a plain text mismatch.
template <class Fn>
std::string error_of(Fn&& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.display();
    }
    return "(no error)";
}

}  // namespace

TEST(CompareImages, CountsMismatchesOutsideIgnoreRegions) {
    RgbaImage expected = solid(100, 50, 10, 20, 30);
    RgbaImage actual = expected;
    px(actual, 0, 0)[3] = 254;  // alpha alone counts
    // One step in one channel is enough, since the comparison has no tolerance.
    px(actual, 10, 10)[0] = 11;
    px(actual, 60, 40)[2] = 0;
    ImageDiff d = compare_images(actual, expected, {});
    EXPECT_EQ(d.compared, 5000u);
    EXPECT_EQ(d.mismatched, 3u);
    EXPECT_DOUBLE_EQ(d.mismatch_ratio, 3.0 / 5000.0);

    // Ignoring the box around (10, 10), and a zero-width region that ignores nothing.
    const std::vector<ImageRegion> ignore = {{5, 5, 10, 10}, {0, 0, 0, 50}};
    // The box covers columns and rows 5 to 14, so 100 pixels and one mismatch drop out. The
    // changed pixel at (0, 0) still counts, although the zero-width region starts there.
    d = compare_images(actual, expected, ignore);
    EXPECT_EQ(d.compared, 5000u - 100u);
    EXPECT_EQ(d.mismatched, 2u);

    // A region far to the right whose edge would wrap does not.
    const std::vector<ImageRegion> far = {{4294967290u, 0, 100, 50}};
    // In 32 bits, 4294967290 + 100 would wrap to 94, a column inside the image.
    d = compare_images(actual, expected, far);
    EXPECT_EQ(d.compared, 5000u);

    // Everything ignored: nothing compared, ratio 0.
    const std::vector<ImageRegion> all = {{0, 0, 100, 50}};
    d = compare_images(actual, expected, all);
    EXPECT_EQ(d.compared, 0u);
    EXPECT_EQ(d.mismatched, 0u);
    // Dividing 0 by 0 would give NaN, which does not equal 0.0, so the empty case needs its own
    // result.
    EXPECT_EQ(d.mismatch_ratio, 0.0);
}

TEST(CompareImages, DifferentSizesAreAnError) {
    // The actual image is the first argument, but the message names the expected size first.
    EXPECT_EQ(error_of([] { compare_images(solid(100, 51, 0, 0, 0), solid(100, 50, 0, 0, 0), {}); }),
              "image dimensions differ: expected 100x50, got 100x51");
}

TEST(CropImage, ClampsToTheImageAndRefusesOutsideRegions) {
    RgbaImage img = solid(100, 80, 0, 0, 0);
    // Each pixel stores its own column in red and row in green, so a cropped pixel tells where it
    // came from. Both values fit in a byte.
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 100; ++x) px(img, x, y)[0] = static_cast<uint8_t>(x), px(img, x, y)[1] = static_cast<uint8_t>(y);

    // Only 100 - 90 columns and 80 - 70 rows remain, so the 50x50 request becomes 10x10.
    RgbaImage c = crop_image(img, {90, 70, 50, 50});
    ASSERT_EQ(c.width, 10u);
    ASSERT_EQ(c.height, 10u);
    ASSERT_EQ(c.pixels.size(), 400u);
    EXPECT_EQ(px(c, 0, 0)[0], 90);
    EXPECT_EQ(px(c, 0, 0)[1], 70);
    EXPECT_EQ(px(c, 9, 9)[0], 99);
    EXPECT_EQ(px(c, 9, 9)[1], 79);

    RgbaImage inner = crop_image(img, {3, 4, 5, 6});
    EXPECT_EQ(inner.width, 5u);
    // Pixel (4, 5) of the crop is (3 + 4, 4 + 5) = (7, 9) in the source.
    EXPECT_EQ(px(inner, 4, 5)[0], 7);
    EXPECT_EQ(px(inner, 4, 5)[1], 9);

    // Column 100 is one past the last, so nothing overlaps and the region is refused instead of
    // clamped to nothing.
    EXPECT_EQ(error_of([&] { crop_image(img, {100, 0, 10, 10}); }),
              "crop region (100, 0, 10x10) is outside 100x80 image");
    EXPECT_EQ(error_of([&] { crop_image(img, {0, 0, 0, 10}); }), "crop region (0, 0, 0x10) is outside 100x80 image");
    EXPECT_EQ(error_of([&] { crop_image(img, {0, 80, 5, 5}); }), "crop region (0, 80, 5x5) is outside 100x80 image");
    // Saturating edges: a huge region starting inside is clamped.
    EXPECT_EQ(crop_image(img, {99, 79, 4294967295u, 4294967295u}).pixels.size(), 4u);
}

TEST(DownscaleHalf, AveragesBlocksRoundingDown) {
    // Halving a side of 1 would give 0, so a single pixel comes back unchanged.
    RgbaImage one = solid(1, 1, 7, 8, 9, 10);
    EXPECT_EQ(downscale_half(one), one);

    RgbaImage three = solid(3, 3, 0, 0, 0, 0);
    px(three, 0, 0)[0] = 1;
    px(three, 1, 0)[0] = 2;
    px(three, 0, 1)[0] = 3;
    px(three, 1, 1)[0] = 5;  // (1 + 2 + 3 + 5) / 4 = 2.75 -> 2
    px(three, 2, 2)[0] = 200;  // outside the averaged block
    px(three, 1, 1)[3] = 255;  // alpha is averaged too: 63
    RgbaImage half = downscale_half(three);
    ASSERT_EQ(half.width, 1u);
    ASSERT_EQ(half.height, 1u);
    EXPECT_EQ(half.pixels, (std::vector<uint8_t>{2, 0, 0, 63}));

    // Odd width: the last column is left out.
    RgbaImage row = solid(5, 2, 0, 0, 0);
    // Blocks cover columns 0-1 and 2-3, so this value must not reach the result.
    px(row, 4, 0)[0] = 100;
    RgbaImage h2 = downscale_half(row);
    EXPECT_EQ(h2.width, 2u);
    EXPECT_EQ(h2.height, 1u);
    EXPECT_EQ(px(h2, 1, 0)[0], 0);  // column 4 is not part of any 2x2 block here
}
