#pragma once
// The one picture codec: PNG (truecolour, no ancillary chunks) through
// libpng, JPEG through libjpeg-turbo, and the integer area-average scaler
// that every shrunk picture goes through.
//
// Failures throw mendrel::Error with the library's text; callers add their
// own context.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mendrel::platform {

// How the bytes of one pixel are laid out in a raster handed to the codec.
enum class PixelLayout {
    Rgb,   // 3 bytes: red, green, blue
    Bgra,  // 4 bytes: blue, green, red, alpha (the alpha byte is ignored)
};

inline constexpr uint32_t bytes_per_pixel(PixelLayout layout) { return layout == PixelLayout::Rgb ? 3 : 4; }

// A raster view: rows top to bottom, each exactly width * bytes_per_pixel
// bytes.
struct RasterView {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    PixelLayout layout = PixelLayout::Rgb;
};

// 8-bit RGB pixels, rows top to bottom, no padding.
struct RgbPicture {
    std::vector<uint8_t> pixels;  // width * height * 3
    uint32_t width = 0;
    uint32_t height = 0;
};

// Area average down to `width` x `height` (each at least 1, at most the
// source's): the target pixel (x, y) covers the source columns from
// floor(x*W/w) up to, not including, max(floor((x+1)*W/w), floor(x*W/w)+1),
// and the rows likewise; each channel is (sum + n/2) / n over the n covered
// pixels. Integer sums only. The result keeps the source's layout.
std::vector<uint8_t> scale_area_average(const RasterView& src, uint32_t width, uint32_t height);

// A PNG file: 8 bits per sample, colour type 2, not interlaced, only the
// IHDR, IDAT and IEND chunks. The alpha byte of a Bgra raster is dropped.
std::string encode_png(const RasterView& src);

// A baseline JPEG file at `quality` (clamped to 1..100), 4:2:0.
std::string encode_jpeg(const RasterView& src, int quality);

// Decodes a JPEG file to RGB.
RgbPicture decode_jpeg(std::string_view file);

}  // namespace mendrel::platform
