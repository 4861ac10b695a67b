// Image services: PNG decoding against libpng, and template matching.
//
// With MENDREL_BENCH_IMAGES set to a folder, the screenshot and the template
// are also written there as PNG files, so other tools can be timed on the
// same images.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "runner/support/png_fixtures.hpp"
#include "runner/engines/image/png.hpp"
#include "runner/engines/image/template_match.hpp"
#include "runner/engines/image/compare.hpp"

using namespace mendrel;
using namespace mendrel::test;

namespace {

constexpr uint32_t width = 1920, height = 1080;

// The pixels hold four bytes each. Any color type but RGBA takes the second path, which copies
// three bytes and leaves out the alpha, so 8294400 bytes become 6220800. Only RGBA and RGB fit
// here.
Bytes encode(const runner::RgbaImage& img, int color_type) {
    Bytes samples;
    if (color_type == PNG_COLOR_TYPE_RGBA) {
        samples = img.pixels;
    } else {
        samples.reserve(img.pixels.size() / 4 * 3);
        for (size_t i = 0; i < img.pixels.size(); i += 4)
            samples.insert(samples.end(), img.pixels.begin() + i, img.pixels.begin() + i + 3);
    }
    LibpngOptions o;
    o.color_type = color_type;
    return libpng_encode(img.width, img.height, samples, o);
}

const runner::RgbaImage& screenshot() {
    static const runner::RgbaImage img = synthetic_screenshot(width, height, 7);
    return img;
}

// The first call makes both files, whichever is asked for, so callers fetch theirs ahead of the
// timed loop to keep encoding out of the figure.
const Bytes& screenshot_png(int color_type) {
    static const Bytes rgba = encode(screenshot(), PNG_COLOR_TYPE_RGBA);
    static const Bytes rgb = encode(screenshot(), PNG_COLOR_TYPE_RGB);
    return color_type == PNG_COLOR_TYPE_RGBA ? rgba : rgb;
}

// libpng's own row decoder, asked for the same RGBA result.
runner::RgbaImage libpng_decode(const Bytes& file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Source {
        const Bytes* file;
        size_t at;
    } src{&file, 0};
    runner::RgbaImage out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw std::runtime_error("libpng failed");
    }
    // libpng holds just the pointer to src and pulls the file through this callback, which moves
    // the position forward by n each time, so src must live until reading is over.
    png_set_read_fn(png, &src, [](png_structp p, png_bytep data, png_size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        std::memcpy(data, s->file->data() + s->at, n);
        s->at += n;
    });
    png_read_info(png, info);
    // Together these give four bytes per pixel: expand unpacks palettes, small gray depths and
    // transparency chunks, gray becomes RGB, and the filler adds an alpha of 255 where the file
    // has none.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Must follow the transforms and come before the rows are read, as it works out the output row
    // layout from them.
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.pixels.resize(size_t{out.width} * out.height * 4);
    std::vector<png_bytep> rows(out.height);
    // Each entry points into out.pixels, 7680 bytes apart for a width of 1920, so the pixels must
    // not be resized after this.
    for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + size_t{y} * out.width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

void save_for_other_tools(const std::string& name, const Bytes& file) {
    // Does nothing unless the variable is set. The folder must exist already, since ofstream does
    // not create it, and a failed write goes unreported.
    if (const char* dir = std::getenv("MENDREL_BENCH_IMAGES")) {
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
}

void BM_DecodeScreenshot(benchmark::State& state) {
    const Bytes& file = screenshot_png(PNG_COLOR_TYPE_RGBA);
    // Compared once ahead of the loop, so a fast decoder with wrong pixels gets no figure.
    if (runner::decode_png(file) != libpng_decode(file)) state.SkipWithError("decoders disagree");
    for (auto _ : state) benchmark::DoNotOptimize(runner::decode_png(file));
    // Counts the decoded pixels, 8294400 bytes, and not the size of the PNG: a decode in 10 ms
    // comes to about 829 million bytes per second.
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_DecodeScreenshot)->Unit(benchmark::kMillisecond);

void BM_DecodeScreenshot_libpng(benchmark::State& state) {
    const Bytes& file = screenshot_png(PNG_COLOR_TYPE_RGBA);
    for (auto _ : state) benchmark::DoNotOptimize(libpng_decode(file));
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_DecodeScreenshot_libpng)->Unit(benchmark::kMillisecond);

// The file carries no alpha, so the check holds only if decode_png fills in 255 as libpng_decode
// does. The rate still counts four bytes per pixel, which keeps it comparable with the RGBA
// figure.
void BM_DecodeScreenshotRgb(benchmark::State& state) {
    const Bytes& file = screenshot_png(PNG_COLOR_TYPE_RGB);
    if (runner::decode_png(file) != libpng_decode(file)) state.SkipWithError("decoders disagree");
    for (auto _ : state) benchmark::DoNotOptimize(runner::decode_png(file));
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_DecodeScreenshotRgb)->Unit(benchmark::kMillisecond);

void BM_DecodeScreenshotRgb_libpng(benchmark::State& state) {
    const Bytes& file = screenshot_png(PNG_COLOR_TYPE_RGB);
    for (auto _ : state) benchmark::DoNotOptimize(libpng_decode(file));
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height * 4);
}
BENCHMARK(BM_DecodeScreenshotRgb_libpng)->Unit(benchmark::kMillisecond);

// A 64x64 template cut from the screenshot (a patch with text strokes),
// found at threshold 0.9.
void BM_MatchTemplate(benchmark::State& state) {
    const runner::RgbaImage& hay = screenshot();
    const runner::ImageRegion at{700, 500, 64, 64};
    const runner::RgbaImage templ = runner::crop_image(hay, at);
    save_for_other_tools("screenshot.png", screenshot_png(PNG_COLOR_TYPE_RGBA));
    save_for_other_tools("template.png", encode(templ, PNG_COLOR_TYPE_RGBA));
    auto found = runner::match_template(hay, templ, 0.9);
    // The patch is an exact copy, so the match must be at (700, 500); an empty result or another
    // place ends the benchmark untimed.
    if (!found || found->x != at.x || found->y != at.y) state.SkipWithError("template not found where cut");
    for (auto _ : state) benchmark::DoNotOptimize(runner::match_template(hay, templ, 0.9));
}
BENCHMARK(BM_MatchTemplate)->Unit(benchmark::kMillisecond);

// The same patch with every byte shifted a little, as a different renderer
// would draw it: no near-perfect position exists, so the whole scan runs.
void BM_MatchTemplateAltered(benchmark::State& state) {
    const runner::RgbaImage& hay = screenshot();
    runner::RgbaImage templ = runner::crop_image(hay, {700, 500, 64, 64});
    Lcg rng{5};
    // Each color byte moves by -4 to 4, and every fourth byte, the alpha, stays. The clamp stops
    // wrapping: 254 plus 4 becomes 255, where a bare cast would give 2.
    for (size_t i = 0; i < templ.pixels.size(); ++i)
        if (i % 4 != 3) templ.pixels[i] = static_cast<uint8_t>(std::clamp(int(templ.pixels[i]) + int(rng.next() % 9) - 4, 0, 255));
    auto found = runner::match_template(hay, templ, 0.9);
    if (!found || found->x != 700 || found->y != 500) state.SkipWithError("template not found where cut");
    for (auto _ : state) benchmark::DoNotOptimize(runner::match_template(hay, templ, 0.9));
}
BENCHMARK(BM_MatchTemplateAltered)->Unit(benchmark::kMillisecond);

}  // namespace
