/*
 * Finds a JPEG's size by stepping from marker to marker, and shrinks pictures that are too wide
 * through the platform codec. The two functions are independent: only scaling decodes the picture,
 * and it does so even when it then returns the input.
 */
#include "runner/engines/image/jpeg.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "platform/picture.hpp"

namespace mendrel::runner {

namespace {

uint32_t be16(std::string_view b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 8) | uint32_t(uint8_t(b[at + 1]));
}

bool is_start_of_frame(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> jpeg_size(std::string_view b) {
    if (b.size() < 6 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8) return std::nullopt;
    size_t i = 2;
    for (;;) {
        if (uint8_t(b[i]) != 0xFF) return std::nullopt;
        const uint8_t m = uint8_t(b[i + 1]);
        if (is_start_of_frame(m)) break;
        // A second FF is padding, so move one byte. Otherwise the segment length counts its own
        // two bytes but not the marker: length 16 moves 18 bytes.
        if (m == 0xFF) {
            i += 1;
        } else {
            i += 2 + be16(b, i + 2);
        }
        // The next round reads up to `b[i + 3]`.
        if (i >= b.size() || b.size() - i < 4) return std::nullopt;
    }
    if (b.size() - i < 9) return std::nullopt;
    return std::pair{be16(b, i + 7), be16(b, i + 5)};
}

Result<std::string, JpegError> scale_jpeg(std::string_view jpeg, uint32_t max_width, uint8_t quality) {
    platform::RgbPicture pic;
    try {
        pic = platform::decode_jpeg(jpeg);
    } catch (const Error& e) {
        return JpegError{e.display()};
    }
    if (pic.width <= max_width) return std::string(jpeg);

    const uint32_t w = std::max<uint32_t>(max_width, 1);
    // Rounds up: 1000x601 at width 300 gives (180300 + 999) / 1000 = 181.
    const uint64_t scaled = (uint64_t(pic.height) * w + pic.width - 1) / pic.width;
    const auto h = static_cast<uint32_t>(std::max<uint64_t>(scaled, 1));
    try {
        const platform::RasterView src{pic.pixels.data(), pic.width, pic.height, platform::PixelLayout::Rgb};
        const auto small = platform::scale_area_average(src, w, h);
        return platform::encode_jpeg({small.data(), w, h, platform::PixelLayout::Rgb}, quality);
    } catch (const Error& e) {
        return JpegError{e.display()};
    }
}

}  // namespace mendrel::runner
