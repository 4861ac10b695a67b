#pragma once
// Pixel comparison, cropping and halving of decoded images.

#include <cstdint>
#include <span>

#include "runner/engines/image/png.hpp"

namespace mendrel::runner {

// A rectangle of pixels. Its right and bottom edges saturate at 2^32 - 1.
struct ImageRegion {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    uint32_t right() const;
    uint32_t bottom() const;
};

struct ImageDiff {
    double mismatch_ratio = 0;  // mismatched / compared; 0 when nothing was compared
    uint64_t mismatched = 0;
    uint64_t compared = 0;
};

// Counts the pixels outside every ignore region whose four bytes differ.
// Throws an Error when the sizes differ.
ImageDiff compare_images(const RgbaImage& actual, const RgbaImage& expected,
                         std::span<const ImageRegion> ignore);

// The part of the image inside the region (clamped to the image); an Error
// when nothing of the region lies inside.
RgbaImage crop_image(const RgbaImage& image, const ImageRegion& region);

// Half the size (at least 1x1), each pixel the floor of the mean of a 2x2
// block, alpha included. The last row or column of an odd side is left out;
// a side of 1 pixel is used twice.
RgbaImage downscale_half(const RgbaImage& image);

}  // namespace mendrel::runner
