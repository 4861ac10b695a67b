#pragma once
// The one picture codec: PNG (truecolour, no ancillary chunks) through
// libpng, JPEG through libjpeg-turbo, and the integer area-average scaler
// that every shrunk picture goes through.
//
// Failures throw mendrel::Error with the library's text; callers add their
// own context.

#include <cstdint>
#include <memory>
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
// The same into `out` (resized to fit), keeping its storage.
void scale_area_average(const RasterView& src, uint32_t width, uint32_t height, std::vector<uint8_t>& out);

// The same scaler fed a band of source rows at a time, for sources that
// are made row by row and never held whole. The source rows each target
// row covers follow one another without gaps, so a band of target rows
// [from, to) needs the source rows [first_row(from), first_row(to)).
class AreaAverage {
public:
    // Throws mendrel::Error on the sizes scale_area_average refuses.
    AreaAverage(uint32_t source_width, uint32_t source_height, uint32_t width, uint32_t height, PixelLayout layout);
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // The first source row of target row y; for y = height, the source's
    // height.
    uint32_t first_row(uint32_t y) const { return y < height_ ? rows_[y].first : source_height_; }
    // Target rows [from, to) into `out` (their first byte), made from
    // `band`, whose first row is source row first_row(from).
    void scale(const uint8_t* band, uint32_t from, uint32_t to, uint8_t* out);
    // Target row y alone into `out` (its first byte), from the source rows
    // it covers: `rows[i]` is the first byte of source row first_row(y) + i,
    // each a whole row. Rows known to be equal may share one pointer, which
    // spares reading the same row twice.
    void scale_row(uint32_t y, const uint8_t* const* rows, uint8_t* out);

    struct Cover {
        uint32_t first;
        uint32_t count;
    };

private:
    uint32_t source_width_, source_height_, width_, height_;
    PixelLayout layout_;
    std::vector<Cover> cols_, rows_;
    std::vector<uint32_t> sums_;
    std::vector<const uint8_t*> row_pointers_;
};

// A PNG file: 8 bits per sample, colour type 2, not interlaced, only the
// IHDR, IDAT and IEND chunks. The alpha byte of a Bgra raster is dropped.
std::string encode_png(const RasterView& src);

// A baseline JPEG file at `quality` (clamped to 1..100), 4:2:0.
std::string encode_jpeg(const RasterView& src, int quality);

// The same file made from rows handed over as they come, so a picture that
// is made a band at a time is encoded while its rows are still at hand.
// The bytes are encode_jpeg's for the same raster. Throws mendrel::Error
// with the library's text.
class JpegRows {
public:
    JpegRows(uint32_t width, uint32_t height, PixelLayout layout, int quality);
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;
    // The next `count` rows, each width * bytes_per_pixel bytes.
    void write(const uint8_t* rows, uint32_t count);
    // After the last row: the file, which lives as long as this object.
    std::string_view finish();

private:
    struct State;
    std::unique_ptr<State> state_;
    uint32_t width_;
    uint32_t bpp_;
};

// Decodes a JPEG file to RGB.
RgbPicture decode_jpeg(std::string_view file);

}  // namespace mendrel::platform
