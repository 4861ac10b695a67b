/*
 * Narrows a JPEG by decoding, averaging down and encoding again.
 */
#include "runner/image/jpeg.hpp"

#include <algorithm>

#include "platform/picture.hpp"

namespace mendrel::runner {

std::string scale_jpeg_to_width(std::string_view jpeg, uint32_t max_width, uint8_t quality) {
    const platform::RgbPicture pic = platform::decode_jpeg(jpeg);
    if (pic.width <= max_width) return std::string(jpeg);

    // A maximum of 0 is treated as 1, which avoids an empty picture.
    const uint32_t dw = std::max<uint32_t>(max_width, 1);
    // Adding `width - 1` rounds up: 1000x333 at width 300 gives (99900 + 999) / 1000 = 100. The
    // product is 64-bit so it cannot overflow.
    const uint64_t scaled = (uint64_t(pic.height) * dw + pic.width - 1) / pic.width;
    const auto dh = static_cast<uint32_t>(std::max<uint64_t>(scaled, 1));
    const platform::RasterView src{pic.pixels.data(), pic.width, pic.height, platform::PixelLayout::Rgb};
    const auto small = platform::scale_area_average(src, dw, dh);
    return platform::encode_jpeg({small.data(), dw, dh, platform::PixelLayout::Rgb}, quality);
}

}  // namespace mendrel::runner
