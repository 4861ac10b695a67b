#include "platform/picture.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/error.hpp"
#include "core/handler_watch.hpp"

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

using Cover = AreaAverage::Cover;

// The first source index a target index covers, and how many.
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

namespace {

// (t + n/2) / n by a multiply: exact while t < 2^32 / n, which
// 256 * n * n < 2^32 guarantees for n below 4096.
inline uint64_t reciprocal_of(uint32_t n) { return ((uint64_t(1) << 32) + n - 1) / n; }

// The common shrink by a whole factor K across: every target pixel covers
// K columns starting at x * K, so the loop has a fixed shape the compiler
// can vectorize.
template <uint32_t Bpp, uint32_t K>
void sum_columns_fixed(const uint32_t* sums, uint32_t width, uint32_t n, uint8_t* dst) {
    const uint64_t r = reciprocal_of(n);
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t* s = sums + size_t(x) * K * Bpp;
        for (uint32_t k = 0; k < Bpp; ++k) {
            uint32_t total = 0;
            for (uint32_t j = 0; j < K; ++j) total += s[j * Bpp + k];
            dst[size_t(x) * Bpp + k] = uint8_t((uint64_t(total + n / 2) * r) >> 32);
        }
    }
}

// The halving of four-byte pixels both ways: each channel of a target
// pixel is (a + b + c + d + 2) / 4 over the two pixels of each of the two
// rows, as the general rule gives for n = 4.
#if defined(__x86_64__)
// The same with 256-bit registers, for processors that have them: eight
// target pixels per step.
__attribute__((target("avx2"))) uint32_t halve_bgra_rows_avx2(const uint8_t* r0, const uint8_t* r1, uint32_t width,
                                                              uint8_t* dst) {
    const __m256i zero = _mm256_setzero_si256(), two = _mm256_set1_epi16(2);
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const auto* p0 = reinterpret_cast<const __m256i*>(r0 + size_t(x) * 8);
        const auto* p1 = reinterpret_cast<const __m256i*>(r1 + size_t(x) * 8);
        const __m256i a = _mm256_loadu_si256(p0), b = _mm256_loadu_si256(p0 + 1);
        const __m256i c = _mm256_loadu_si256(p1), d = _mm256_loadu_si256(p1 + 1);
        const __m256i s0 = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(c, zero));
        const __m256i s1 = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(c, zero));
        const __m256i s2 = _mm256_add_epi16(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(d, zero));
        const __m256i s3 = _mm256_add_epi16(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(d, zero));
        __m256i q0 = _mm256_add_epi16(_mm256_unpacklo_epi64(s0, s1), _mm256_unpackhi_epi64(s0, s1));
        __m256i q1 = _mm256_add_epi16(_mm256_unpacklo_epi64(s2, s3), _mm256_unpackhi_epi64(s2, s3));
        q0 = _mm256_srli_epi16(_mm256_add_epi16(q0, two), 2);
        q1 = _mm256_srli_epi16(_mm256_add_epi16(q1, two), 2);
        // Packing works within 128-bit halves: put the pixel pairs back in
        // order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(q0, q1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + size_t(x) * 4), packed);
    }
    return x;
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

void halve_bgra_rows(const uint8_t* r0, const uint8_t* r1, uint32_t width, uint8_t* dst) {
    uint32_t x = 0;
#if defined(__x86_64__)
    if (have_avx2()) x = halve_bgra_rows_avx2(r0, r1, width, dst);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    for (; x + 4 <= width; x += 4) {
        const __m128i a = load(r0 + size_t(x) * 8), b = load(r0 + size_t(x) * 8 + 16);
        const __m128i c = load(r1 + size_t(x) * 8), d = load(r1 + size_t(x) * 8 + 16);
        // Column sums of the two rows, two source pixels per half.
        const __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(c, zero));
        const __m128i s2 = _mm_add_epi16(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i s3 = _mm_add_epi16(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(d, zero));
        // Neighbouring pixels added: two target pixels per register.
        __m128i q0 = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
        __m128i q1 = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
        q0 = _mm_srli_epi16(_mm_add_epi16(q0, two), 2);
        q1 = _mm_srli_epi16(_mm_add_epi16(q1, two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(x) * 4), _mm_packus_epi16(q0, q1));
    }
#endif
    for (; x < width; ++x)
        for (uint32_t k = 0; k < 4; ++k) {
            const size_t at = size_t(x) * 8 + k;
            dst[size_t(x) * 4 + k] = uint8_t((r0[at] + r0[at + 4] + r1[at] + r1[at + 4] + 2) >> 2);
        }
}

// Each channel of neighbouring pixels of one four-byte row averaged,
// (a + b + 1) / 2: the halving of two equal rows, (2a + 2b + 2) / 4.
#if defined(__x86_64__)
__attribute__((target("avx2"))) uint32_t pair_bgra_row_avx2(const uint8_t* row, uint32_t width, uint8_t* dst) {
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const auto* p = reinterpret_cast<const __m256i*>(row + size_t(x) * 8);
        // Even pixels to one register, odd ones to the other; the 64-bit
        // quarters come out as target pixels 0-1, 4-5, 2-3, 6-7.
        const __m256i a = _mm256_shuffle_epi32(_mm256_loadu_si256(p), 0xD8);
        const __m256i b = _mm256_shuffle_epi32(_mm256_loadu_si256(p + 1), 0xD8);
        const __m256i mean = _mm256_avg_epu8(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + size_t(x) * 4), _mm256_permute4x64_epi64(mean, 0xD8));
    }
    return x;
}
#endif

void pair_bgra_row(const uint8_t* row, uint32_t width, uint8_t* dst) {
    uint32_t x = 0;
#if defined(__x86_64__)
    if (have_avx2()) x = pair_bgra_row_avx2(row, width, dst);
#endif
    for (; x < width; ++x)
        for (uint32_t k = 0; k < 4; ++k) {
            const size_t at = size_t(x) * 8 + k;
            dst[size_t(x) * 4 + k] = uint8_t((row[at] + row[at + 4] + 1) >> 1);
        }
}

// Target row y into `dst` from the source rows it covers, `rows[i]` being
// the first byte of its i-th; equal rows may share one pointer.
template <uint32_t Bpp>
void average_row(const uint8_t* const* rows, uint32_t row_count, uint32_t source_width, uint32_t width,
                 const std::vector<Cover>& cols, std::vector<uint32_t>& sums, uint8_t* dst) {
    if constexpr (Bpp == 4) {
        if (source_width == width * 2 && row_count == 2) {
            if (rows[0] == rows[1]) pair_bgra_row(rows[0], width, dst);
            else halve_bgra_rows(rows[0], rows[1], width, dst);
            return;
        }
    }
    // Column sums of the rows the target row covers, then each target pixel
    // adds up its columns.
    const size_t bytes = size_t(source_width) * Bpp;
    sums.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) sums[i] = rows[0][i];
    for (uint32_t r = 1; r < row_count; ++r) {
        const uint8_t* row = rows[r];
        for (size_t i = 0; i < bytes; ++i) sums[i] += row[i];
    }
    const uint32_t step = cols[0].count;
    const bool whole = source_width == width * step && row_count * step < 4096;
    if (whole && step == 2) {
        sum_columns_fixed<Bpp, 2>(sums.data(), width, 2 * row_count, dst);
        return;
    }
    if (whole && step == 1) {
        sum_columns_fixed<Bpp, 1>(sums.data(), width, row_count, dst);
        return;
    }
    uint32_t last_n = 0;
    uint64_t reciprocal = 0;
    for (uint32_t x = 0; x < width; ++x) {
        const Cover c = cols[x];
        const uint32_t n = c.count * row_count;
        const uint32_t* s = sums.data() + size_t(c.first) * Bpp;
        uint32_t total[Bpp] = {};
        for (uint32_t j = 0; j < c.count; ++j)
            for (uint32_t k = 0; k < Bpp; ++k) total[k] += s[size_t(j) * Bpp + k];
        if (n < 4096) {
            if (n != last_n) {
                last_n = n;
                reciprocal = reciprocal_of(n);
            }
            for (uint32_t k = 0; k < Bpp; ++k)
                dst[size_t(x) * Bpp + k] = uint8_t((uint64_t(total[k] + n / 2) * reciprocal) >> 32);
        } else {
            for (uint32_t k = 0; k < Bpp; ++k) dst[size_t(x) * Bpp + k] = uint8_t((total[k] + n / 2) / n);
        }
    }
}

}  // namespace

// Target rows [from, to) from `band`, whose first row is the first source
// row of target row `from`.
void AreaAverage::scale(const uint8_t* band, uint32_t from, uint32_t to, uint8_t* out) {
    to = std::min(to, height_);
    if (from >= to) return;
    const size_t stride = size_t(source_width_) * bytes_per_pixel(layout_);
    const uint32_t band_first = rows_[from].first;
    for (uint32_t y = from; y < to; ++y) {
        row_pointers_.resize(rows_[y].count);
        for (uint32_t i = 0; i < rows_[y].count; ++i)
            row_pointers_[i] = band + size_t(rows_[y].first - band_first + i) * stride;
        scale_row(y, row_pointers_.data(), out + size_t(y - from) * width_ * bytes_per_pixel(layout_));
    }
}

void AreaAverage::scale_row(uint32_t y, const uint8_t* const* rows, uint8_t* out) {
    if (y >= height_) return;
    if (layout_ == PixelLayout::Rgb)
        average_row<3>(rows, rows_[y].count, source_width_, width_, cols_, sums_, out);
    else
        average_row<4>(rows, rows_[y].count, source_width_, width_, cols_, sums_, out);
}

AreaAverage::AreaAverage(uint32_t source_width, uint32_t source_height, uint32_t width, uint32_t height,
                         PixelLayout layout)
    : source_width_(source_width), source_height_(source_height), width_(width), height_(height), layout_(layout) {
    if (source_width == 0 || source_height == 0) throw Error("the picture is empty");
    if (width == 0 || height == 0 || width > source_width || height > source_height)
        throw Error("the scaled size must lie between 1 and the picture's size");
    cols_ = covers(source_width, width);
    rows_ = covers(source_height, height);
}

void scale_area_average(const RasterView& src, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
    check_view(src);
    AreaAverage scaler(src.width, src.height, width, height, src.layout);
    out.resize(size_t(width) * height * bytes_per_pixel(src.layout));
    scaler.scale(src.pixels, 0, height, out.data());
}

std::vector<uint8_t> scale_area_average(const RasterView& src, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out;
    scale_area_average(src, width, height, out);
    return out;
}

std::string encode_png(const RasterView& src) {
    const HeldWork held("encoding a PNG");
    check_view(src);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) throw Error("the PNG encoder could not be set up");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw Error("the PNG encoder could not be set up");
    }
    std::string out;
    // Sized after setjmp: GCC otherwise warns that the vector's
    // construction may be clobbered by libpng's longjmp.
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw Error("the PNG encoder failed");
    }
    row.resize(size_t(src.width) * 3);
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
    const HeldWork held("encoding a JPEG");
    check_view(src);
    // One compressor per thread: setting one up costs as much as encoding
    // a small frame, and live views encode many.
    thread_local TjHandle enc(tjInitCompress());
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

// The compressor of libjpeg-turbo's library interface, set up as its
// one-call interface sets it up for encode_jpeg, so both make the same
// bytes. Its errors come back by a jump to the call that met them.
namespace {

struct JpegErrors {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_rows_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

}  // namespace

struct JpegRows::State {
    jpeg_compress_struct cinfo{};
    JpegErrors errors{};
    // The file goes into `space`, the thread's buffer from the last file,
    // unless it outgrows it: then the library's own buffer takes over.
    std::vector<unsigned char> space;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    bool created = false;
    int quality = 0;
    static std::vector<unsigned char>& spare() {
        thread_local std::vector<unsigned char> buffer;
        return buffer;
    }
    ~State() {
        if (created) jpeg_destroy_compress(&cinfo);
        if (out != space.data()) free(out);
        if (space.size() > spare().size()) spare() = std::move(space);
    }
};

JpegRows::JpegRows(uint32_t width, uint32_t height, PixelLayout layout, int quality)
    : state_(std::make_unique<State>()), width_(width), bpp_(bytes_per_pixel(layout)) {
    if (width == 0 || height == 0) throw Error("the picture is empty");
    State& s = *state_;
    // Kept in the state, which a jump back leaves as it was.
    s.quality = std::clamp(quality, 1, 100);
    s.cinfo.err = jpeg_std_error(&s.errors.mgr);
    s.errors.mgr.error_exit = jpeg_rows_error;
    if (setjmp(s.errors.jump)) throw Error(s.errors.message);
    jpeg_create_compress(&s.cinfo);
    s.created = true;
    s.space = std::move(State::spare());
    s.space.resize(std::max<size_t>(s.space.size(), size_t(width) * height * bpp_ / 4 + 4096));
    s.out = s.space.data();
    s.size = s.space.size();
    jpeg_mem_dest(&s.cinfo, &s.out, &s.size);
    s.cinfo.image_width = width;
    s.cinfo.image_height = height;
    s.cinfo.in_color_space = layout == PixelLayout::Rgb ? JCS_EXT_RGB : JCS_EXT_BGRX;
    s.cinfo.input_components = int(bpp_);
    jpeg_set_defaults(&s.cinfo);
    jpeg_set_quality(&s.cinfo, s.quality, TRUE);
    s.cinfo.dct_method = s.quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&s.cinfo, JCS_YCbCr);
    // 4:2:0: luma 2x2, each chroma 1x1.
    s.cinfo.comp_info[0].h_samp_factor = 2;
    s.cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) s.cinfo.comp_info[c].h_samp_factor = s.cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&s.cinfo, TRUE);
}

JpegRows::~JpegRows() = default;

void JpegRows::write(const uint8_t* rows, uint32_t count) {
    State& s = *state_;
    if (setjmp(s.errors.jump)) throw Error(s.errors.message);
    const size_t stride = size_t(width_) * bpp_;
    for (uint32_t done = 0; done < count;) {
        JSAMPROW pointers[16];
        const uint32_t n = std::min<uint32_t>(16, count - done);
        for (uint32_t i = 0; i < n; ++i) pointers[i] = const_cast<JSAMPROW>(rows + (done + i) * stride);
        const JDIMENSION taken = jpeg_write_scanlines(&s.cinfo, pointers, n);
        if (taken == 0) throw Error("the JPEG encoder took no rows");
        done += taken;
    }
}

std::string_view JpegRows::finish() {
    State& s = *state_;
    if (setjmp(s.errors.jump)) throw Error(s.errors.message);
    jpeg_finish_compress(&s.cinfo);
    return std::string_view(reinterpret_cast<const char*>(s.out), s.size);
}

RgbPicture decode_jpeg(std::string_view file) {
    const HeldWork held("decoding a JPEG");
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
