// The picture codec: the scaler's exact sums, whole or a band at a time, the
// PNG's chunks, JPEG round trips, and JPEG files made row by row.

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

// The halving of four-byte pixels takes a path of its own; it must give what
// the general rule gives, tails and odd heights included.
TEST(PictureScale, HalvingMatchesTheGeneralRule) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    for (const auto& [w, h] : {std::pair{38u, 7u}, {2u, 2u}, {64u, 10u}, {30u, 5u}}) {
        std::vector<uint8_t> src(size_t(w) * h * 4);
        for (auto& b : src) b = next();
        const uint32_t tw = w / 2, th = h / 2;
        const auto out = scale_area_average({src.data(), w, h, PixelLayout::Bgra}, tw, th);
        std::vector<uint8_t> want;
        for (uint32_t y = 0; y < th; ++y) {
            const uint32_t y0 = y * h / th, y1 = std::max((y + 1) * h / th, y0 + 1);
            for (uint32_t x = 0; x < tw; ++x)
                for (uint32_t k = 0; k < 4; ++k) {
                    uint32_t total = 0, n = 0;
                    for (uint32_t yy = y0; yy < y1; ++yy)
                        for (uint32_t xx = 2 * x; xx < 2 * x + 2; ++xx, ++n) total += src[(size_t(yy) * w + xx) * 4 + k];
                    want.push_back(uint8_t((total + n / 2) / n));
                }
        }
        EXPECT_EQ(out, want) << w << "x" << h;
    }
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

// Rows handed over in pieces make the very file the one-call encoder makes
// of the whole raster: sizes that fill no whole block, both layouts, and
// qualities on both sides of the switch to the exact transform.
TEST(PictureJpeg, RowByRowMakesTheSameFile) {
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    for (const auto layout : {PixelLayout::Bgra, PixelLayout::Rgb})
        for (const auto& [w, h] : {std::pair{37u, 23u}, {64u, 48u}, {1u, 1u}})
            for (const int quality : {1, 70, 96, 100}) {
                const uint32_t bpp = bytes_per_pixel(layout);
                std::vector<uint8_t> raster(size_t(w) * h * bpp);
                // Smooth areas and noise, as screens have both.
                for (size_t i = 0; i < raster.size(); ++i) raster[i] = i % 97 < 60 ? uint8_t(i / 7) : next();
                const std::string whole = encode_jpeg({raster.data(), w, h, layout}, quality);
                JpegRows rows(w, h, layout, quality);
                for (uint32_t y = 0; y < h;) {
                    const uint32_t n = std::min(h - y, 1 + y % 5);
                    rows.write(raster.data() + size_t(y) * w * bpp, n);
                    y += n;
                }
                EXPECT_EQ(rows.finish(), whole) << w << "x" << h << " quality " << quality;
            }
    EXPECT_THROW(JpegRows(0, 4, PixelLayout::Rgb, 70), Error);
}

// The scaler fed a band of rows at a time gives what it gives for the whole.
TEST(PictureScale, BandsMatchTheWhole) {
    std::vector<uint8_t> src(size_t(50) * 31 * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 / 11);
    for (const auto& [w, h] : {std::pair{25u, 15u}, {17u, 9u}, {50u, 31u}}) {
        const auto whole = scale_area_average({src.data(), 50, 31, PixelLayout::Bgra}, w, h);
        AreaAverage scaler(50, 31, w, h, PixelLayout::Bgra);
        std::vector<uint8_t> banded(whole.size());
        for (uint32_t y = 0; y < h; y += 4)
            scaler.scale(src.data() + size_t(scaler.first_row(y)) * 50 * 4, y, y + 4, banded.data() + size_t(y) * w * 4);
        EXPECT_EQ(banded, whole) << w << "x" << h;
    }
}

}  // namespace
}  // namespace mendrel::platform
