// Scaling live-view JPEG frames down to a width.

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "runner/engines/image/jpeg.hpp"

namespace mendrel::runner {
namespace {

std::string make_jpeg(int w, int h) {
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = x < w / 2 ? 255 : 0;  // red left half, blue right half
            p[1] = 0;
            p[2] = x < w / 2 ? 0 : 255;
        }
    tjhandle h_ = tjInitCompress();
    // With a null buffer and no flag against it, TurboJPEG allocates the output itself, so it must
    // be released with tjFree, after the bytes are copied into the string.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Full colour resolution and quality 95 keep the red and blue halves distinct enough for the
    // colour checks.
    EXPECT_EQ(tjCompress2(h_, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0), 0);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(h_);
    return bytes;
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};
Decoded decode(const std::string& jpeg) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int sub = 0, cs = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    // The header is read first because its width and height set the size of the pixel buffer.
    EXPECT_EQ(tjDecompressHeader3(h, data, jpeg.size(), &d.width, &d.height, &sub, &cs), 0);
    d.rgb.resize(size_t(d.width) * d.height * 3);
    EXPECT_EQ(tjDecompress2(h, data, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0), 0);
    tjDestroy(h);
    return d;
}

TEST(ScaleJpeg, ScalesDownToTheWidthWithTheHeightRoundedUp) {
    const std::string src = make_jpeg(100, 50);
    struct Case {
        uint32_t max_width;
        // Heights follow 50 * max_width / 100, rounded up: 16.5 becomes 17, 49.5 becomes 50, and
        // 0.5 becomes 1, so the height does not fall to zero.
        int width, height;
    } cases[] = {{40, 40, 20}, {33, 33, 17}, {1, 1, 1}, {99, 99, 50}};
    for (const auto& c : cases) {
        auto d = decode(scale_jpeg(src, c.max_width, 90).value());
        EXPECT_EQ(d.width, c.width) << c.max_width;
        EXPECT_EQ(d.height, c.height) << c.max_width;
    }
    // The picture survives the scaling: red stays left, blue right.
    auto d = decode(scale_jpeg(src, 50, 95).value());
    // The scaled frame is 50x25. Row 12 with columns 5 and 45 lies well away from the colour
    // border at column 25, and the limits are loose because JPEG is lossy.
    const unsigned char* left = &d.rgb[(size_t(12) * d.width + 5) * 3];
    const unsigned char* right = &d.rgb[(size_t(12) * d.width + 45) * 3];
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 60);
}

TEST(ScaleJpeg, LeavesNarrowFramesAloneAndRefusesBrokenOnes) {
    const std::string src = make_jpeg(100, 50);
    // The bytes must be identical despite the requested quality of 10, which shows that a frame
    // already narrow enough is not encoded again.
    EXPECT_EQ(scale_jpeg(src, 100, 10).value(), src);
    EXPECT_EQ(scale_jpeg(src, 1280, 10).value(), src);
    // The last input starts as a real frame but stops after a third of its bytes.
    for (std::string bad : {std::string("not a jpeg"), std::string(), src.substr(0, src.size() / 3)}) {
        auto r = scale_jpeg(bad, 10, 80);
        ASSERT_FALSE(r.ok());
        EXPECT_FALSE(r.error().text.empty());
    }
}

}  // namespace
}  // namespace mendrel::runner
