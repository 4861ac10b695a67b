#pragma once
// The runner's own PNG decoder: 8-bit, non-interlaced PNGs of the five
// standard colour types, within fixed size limits, decoded to RGBA.
//
// Failures throw mendrel::Error with the decoder's text; callers add their
// own context ("screenshot", a file name).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace mendrel::runner {

// 8-bit RGBA pixels, rows top to bottom, no row padding.
struct RgbaImage {
    std::vector<uint8_t> pixels;  // width * height * 4 bytes
    uint32_t width = 0;
    uint32_t height = 0;

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

inline constexpr size_t max_png_file_bytes = 16 * 1024 * 1024;
inline constexpr uint32_t max_png_side = 8192;
inline constexpr uint64_t max_png_pixels = 16 * 1024 * 1024;
inline constexpr size_t max_png_idat_bytes = 16 * 1024 * 1024;

// Decodes a whole PNG file. Pure; safe from any thread.
RgbaImage decode_png(std::span<const uint8_t> file);
RgbaImage decode_png(std::string_view file);

// Thrown by a decode whose `stopped` answered true.
struct DecodeStopped {};

// The same decode, asking `stopped` before each row: a large screenshot
// takes a while to decode, and the wait it serves may end meanwhile.
// Throws DecodeStopped once `stopped` answers true; `stopped` is called on
// the decoding thread.
RgbaImage decode_png(std::string_view file, const std::function<bool()>& stopped);

// The pixel count of a header's dimensions, or an Error when they are empty
// or beyond the limits.
uint64_t check_png_dimensions(uint32_t width, uint32_t height);

}  // namespace mendrel::runner
