// The picture codec: the scaler's exact sums, the PNG's chunks, JPEG round trips.

#include "platform/picture.hpp"

#include <png.h>

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace mendrel::platform {
namespace {

std::vector<std::string> chunk_names(const std::string& png) {
    std::vector<std::string> names;
    size_t at = 8;
    while (at + 8 <= png.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        const uint32_t len = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        names.push_back(png.substr(at + 4, 4));
        at += 12 + len;
    }
    return names;
}

TEST(PictureScale, AveragesTheCoveredBlocksWithIntegerRounding) {
    // 3x1 grey levels 0, 1, 2 down to 2x1: columns {0} and {1,2}: (1+2+1)/2 = 2.
    const uint8_t px[] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    auto out = scale_area_average({px, 3, 1, PixelLayout::Rgb}, 2, 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 2, 2, 2}));
    // 4x2 BGRA to 2x1: each block of 2x2 pixels averages its four.
    std::vector<uint8_t> bgra;
    const uint8_t vals[] = {10, 20, 30, 41, 50, 60, 70, 80};
    for (uint8_t v : vals) bgra.insert(bgra.end(), {v, uint8_t(v + 1), uint8_t(v + 2), 255});
    out = scale_area_average({bgra.data(), 4, 2, PixelLayout::Bgra}, 2, 1);
    // (10+20+50+60+2)/4 = 35; (30+41+70+80+2)/4 = 55.
    EXPECT_EQ(out, (std::vector<uint8_t>{35, 36, 37, 255, 55, 56, 57, 255}));
    EXPECT_THROW(scale_area_average({px, 3, 1, PixelLayout::Rgb}, 4, 1), Error);
    EXPECT_THROW(scale_area_average({px, 3, 1, PixelLayout::Rgb}, 0, 1), Error);
}

TEST(PicturePng, TruecolourWithoutAlphaOrAncillaryChunks) {
    const uint8_t bgra[] = {1, 2, 3, 255, 4, 5, 6, 0};
    const std::string png = encode_png({bgra, 2, 1, PixelLayout::Bgra});
    EXPECT_EQ(chunk_names(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(static_cast<unsigned char>(png[8 + 8 + 8]), 8);  // bit depth
    EXPECT_EQ(static_cast<unsigned char>(png[8 + 8 + 9]), 2);  // colour type

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(rgb, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
}

TEST(PictureJpeg, RoundTripsAndRefusesBrokenFiles) {
    std::vector<uint8_t> bgra(size_t(32) * 16 * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) bgra[i + 2] = 200;  // red
    const std::string jpeg = encode_jpeg({bgra.data(), 32, 16, PixelLayout::Bgra}, 0);
    const RgbPicture pic = decode_jpeg(jpeg);
    EXPECT_EQ(pic.width, 32u);
    EXPECT_EQ(pic.height, 16u);
    EXPECT_NEAR(pic.pixels[0], 200, 12);
    EXPECT_LT(pic.pixels[2], 30);
    EXPECT_THROW(decode_jpeg("not a jpeg"), Error);
    EXPECT_THROW(encode_jpeg({nullptr, 0, 0, PixelLayout::Rgb}, 70), Error);
}

}  // namespace
}  // namespace mendrel::platform
