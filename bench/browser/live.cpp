// A wide page's live picture: a 2560x1440 JPEG shrunk to 1280 wide by the
// integer area average and encoded at quality 50, against libjpeg-turbo
// alone decoding the same picture and encoding a 1280x720 raster (no
// averaging): the codec's floor.

#include <benchmark/benchmark.h>

#include <turbojpeg.h>

#include <string>
#include <vector>

#include "platform/picture.hpp"
#include "runner/engines/image/jpeg.hpp"

using namespace mendrel;

namespace {

constexpr uint32_t kWidth = 2560, kHeight = 1440, kTarget = 1280, kTargetHeight = 720;
constexpr uint8_t kQuality = 50;

// A screenshot-like picture: text-like stripes on panels with gradients,
// encoded as the browser sends it (quality 85).
const std::string& wide_page() {
    static const std::string jpeg = [] {
        std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
                const bool panel = (x / 640 + y / 360) % 2 == 0;
                const bool ink = (y % 24) < 12 && (x * 7 + y * 3) % 11 < 5;
                p[0] = ink ? 30 : uint8_t(panel ? 240 : 200 + x % 40);
                p[1] = ink ? 30 : uint8_t(panel ? 240 : 180 + y % 60);
                p[2] = ink ? 40 : uint8_t(panel ? 250 : 255 - x % 50);
            }
        return platform::encode_jpeg({rgb.data(), kWidth, kHeight, platform::PixelLayout::Rgb}, 85);
    }();
    return jpeg;
}

void BM_ScaleJpeg(benchmark::State& state) {
    const std::string& src = wide_page();
    for (auto _ : state) {
        auto scaled = runner::scale_jpeg(src, kTarget, kQuality);
        if (!scaled.ok()) state.SkipWithError(scaled.error().text.c_str());
        benchmark::DoNotOptimize(scaled);
    }
}
BENCHMARK(BM_ScaleJpeg)->Unit(benchmark::kMillisecond);

void BM_ScaleJpeg_turbojpeg(benchmark::State& state) {
    const std::string& src = wide_page();
    tjhandle dec = tjInitDecompress();
    tjhandle enc = tjInitCompress();
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        tjDecompress2(dec, reinterpret_cast<const unsigned char*>(src.data()), src.size(), pixels.data(),
                      int(kWidth), 0, int(kHeight), TJPF_RGB, 0);
        // The top-left 1280x720 of the decoded rows, encoded in place.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        tjCompress2(enc, pixels.data(), int(kTarget), int(kWidth * 3), int(kTargetHeight), TJPF_RGB, &out, &size,
                    TJSAMP_420, kQuality, 0);
        benchmark::DoNotOptimize(size);
        tjFree(out);
    }
    tjDestroy(enc);
    tjDestroy(dec);
}
BENCHMARK(BM_ScaleJpeg_turbojpeg)->Unit(benchmark::kMillisecond);

}  // namespace
