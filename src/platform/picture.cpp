#include "platform/picture.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>

#include "core/error.hpp"

namespace mendrel::platform {

namespace {

struct TjHandle {
    explicit TjHandle(tjhandle h) : h(h) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
    tjhandle h;
};

[[noreturn]] void tj_fail(tjhandle h) { throw Error(tjGetErrorStr2(h)); }

void check_view(const RasterView& src) {
    if (src.width == 0 || src.height == 0 || !src.pixels) throw Error("the picture is empty");
}

// The first source index a target index covers, and one past the last.
struct Cover {
    uint32_t first;
    uint32_t count;
};

std::vector<Cover> covers(uint32_t source, uint32_t target) {
    std::vector<Cover> out(target);
    for (uint32_t i = 0; i < target; ++i) {
        const auto a = uint32_t(uint64_t(i) * source / target);
        const auto b = std::max<uint32_t>(uint32_t(uint64_t(i + 1) * source / target), a + 1);
        out[i] = {a, b - a};
    }
    return out;
}

}  // namespace

std::vector<uint8_t> scale_area_average(const RasterView& src, uint32_t width, uint32_t height) {
    check_view(src);
    if (width == 0 || height == 0 || width > src.width || height > src.height)
        throw Error("the scaled size must lie between 1 and the picture's size");
    const uint32_t bpp = bytes_per_pixel(src.layout);
    const auto cols = covers(src.width, width);
    const auto rows = covers(src.height, height);
    std::vector<uint8_t> out(size_t(width) * height * bpp);
    // Column sums of the covered rows, then each target pixel sums its span.
    std::vector<uint32_t> sums(size_t(src.width) * bpp);
    const size_t stride = size_t(src.width) * bpp;
    for (uint32_t y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (uint32_t r = 0; r < rows[y].count; ++r) {
            const uint8_t* row = src.pixels + size_t(rows[y].first + r) * stride;
            for (size_t i = 0; i < stride; ++i) sums[i] += row[i];
        }
        uint8_t* dst = out.data() + size_t(y) * width * bpp;
        for (uint32_t x = 0; x < width; ++x) {
            const Cover c = cols[x];
            const uint32_t n = c.count * rows[y].count;
            for (uint32_t k = 0; k < bpp; ++k) {
                uint32_t total = 0;
                const uint32_t* s = sums.data() + size_t(c.first) * bpp + k;
                for (uint32_t j = 0; j < c.count; ++j) total += s[size_t(j) * bpp];
                dst[size_t(x) * bpp + k] = uint8_t((total + n / 2) / n);
            }
        }
    }
    return out;
}

std::string encode_png(const RasterView& src) {
    check_view(src);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) throw Error("the PNG encoder could not be set up");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw Error("the PNG encoder could not be set up");
    }
    std::string out;
    std::vector<uint8_t> row(size_t(src.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw Error("the PNG encoder failed");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t len) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), len);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, src.width, src.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    const uint32_t bpp = bytes_per_pixel(src.layout);
    for (uint32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = src.pixels + size_t(y) * src.width * bpp;
        if (src.layout == PixelLayout::Rgb) {
            std::copy(in, in + row.size(), row.begin());
        } else {
            for (uint32_t x = 0; x < src.width; ++x) {
                row[size_t(x) * 3] = in[size_t(x) * 4 + 2];
                row[size_t(x) * 3 + 1] = in[size_t(x) * 4 + 1];
                row[size_t(x) * 3 + 2] = in[size_t(x) * 4];
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string encode_jpeg(const RasterView& src, int quality) {
    check_view(src);
    TjHandle enc(tjInitCompress());
    if (!enc.h) tj_fail(nullptr);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int format = src.layout == PixelLayout::Rgb ? TJPF_RGB : TJPF_BGRX;
    if (tjCompress2(enc.h, src.pixels, int(src.width), 0, int(src.height), format, &out, &size, TJSAMP_420,
                    std::clamp(quality, 1, 100), 0) != 0) {
        if (out) tjFree(out);
        tj_fail(enc.h);
    }
    std::string bytes(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return bytes;
}

RgbPicture decode_jpeg(std::string_view file) {
    TjHandle dec(tjInitDecompress());
    if (!dec.h) tj_fail(nullptr);
    const auto* data = reinterpret_cast<const unsigned char*>(file.data());
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(dec.h, data, file.size(), &w, &h, &subsamp, &colorspace) != 0) tj_fail(dec.h);
    if (w <= 0 || h <= 0) throw Error("invalid JPEG dimensions");
    RgbPicture pic;
    pic.width = uint32_t(w);
    pic.height = uint32_t(h);
    pic.pixels.resize(size_t(w) * size_t(h) * 3);
    if (tjDecompress2(dec.h, data, file.size(), pic.pixels.data(), w, 0, h, TJPF_RGB, 0) != 0) tj_fail(dec.h);
    return pic;
}

}  // namespace mendrel::platform
