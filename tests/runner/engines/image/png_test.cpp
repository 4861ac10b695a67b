#include "runner/engines/image/png.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "core/error.hpp"
#include "runner/support/png_fixtures.hpp"

using namespace mendrel;
using namespace mendrel::test;
using runner::decode_png;
using runner::RgbaImage;

namespace {

std::string decode_error(const Bytes& file) {
    try {
        decode_png(file);
    } catch (const Error& e) {
        return e.display();
    }
    return "(decoded)";
}

Bytes iend() { return png_chunk("IEND", {}); }
Bytes ihdr(uint32_t w, uint32_t h, uint8_t color = 0) { return png_chunk("IHDR", ihdr_data(w, h, 8, color)); }
Bytes idat(const Bytes& raw) { return png_chunk("IDAT", zlib_compress(raw)); }

// A 2x1 grey image's raw data (filter byte 0).
const Bytes grey2x1 = {0, 10, 20};

}  // namespace

TEST(PngDecode, FileAndChunkStructureErrors) {
    const Bytes sig = png_file({});
    struct Case {
        const char* name;
        Bytes file;
        std::string text;
    } cases[] = {
        {"seven bytes", Bytes(sig.begin(), sig.begin() + 7), "invalid PNG: missing PNG signature"},
        {"wrong signature", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0},
         "invalid PNG: missing PNG signature"},
        {"signature alone", sig, "invalid PNG: missing IHDR"},
        {"header then end of file", png_file({ihdr(2, 1)}), "invalid PNG: missing IEND"},
        {"IEND before IHDR", png_file({iend(), ihdr(2, 1)}), "invalid PNG: missing IHDR"},
        {"IHDR then IEND", png_file({ihdr(2, 1), iend()}), "invalid PNG: missing IDAT"},
        {"text chunk before IHDR", png_file({png_chunk("tEXt", {'a', 0, 'b'}), ihdr(2, 1), idat(grey2x1), iend()}),
         "invalid PNG: first chunk must be IHDR"},
        {"IHDR of length 12", png_file({png_chunk("IHDR", Bytes(12, 1))}), "invalid PNG: IHDR length 12 (expected 13)"},
        {"duplicate IHDR", png_file({ihdr(2, 1), ihdr(2, 1)}), "invalid PNG: duplicate IHDR"},
        {"PLTE before IHDR", png_file({png_chunk("PLTE", {1, 2, 3})}), "invalid PNG: PLTE before IHDR"},
        {"tRNS before IHDR", png_file({png_chunk("tRNS", {1})}), "invalid PNG: tRNS before IHDR"},
        {"IDAT before IHDR", png_file({idat(grey2x1)}), "invalid PNG: IDAT before IHDR"},
        {"PLTE not a multiple of 3", png_file({ihdr(2, 1), png_chunk("PLTE", {1, 2, 3, 4})}),
         "invalid PNG: malformed PLTE chunk"},
        {"PLTE above 256 entries", png_file({ihdr(2, 1), png_chunk("PLTE", Bytes(771, 1))}),
         "invalid PNG: malformed PLTE chunk"},
        {"tRNS above 256 bytes", png_file({ihdr(2, 1), png_chunk("tRNS", Bytes(257, 1))}),
         "invalid PNG: malformed tRNS chunk"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.file), c.text) << c.name;
}

TEST(PngDecode, TruncatedChunks) {
    const Bytes good = simple_png(2, 1, 0, grey2x1);
    // Cut inside the IDAT chunk's data, then inside the next chunk header.
    const size_t idat_at = 8 + 25;
    EXPECT_EQ(decode_error(Bytes(good.begin(), good.begin() + idat_at + 15)), "invalid PNG: truncated chunk data");
    EXPECT_EQ(decode_error(Bytes(good.begin(), good.begin() + idat_at + 5)), "invalid PNG: truncated chunk header");
    EXPECT_EQ(decode_error(Bytes(good.begin(), good.end() - 1)), "invalid PNG: truncated chunk header");
    // A length that runs past the end of the file.
    Bytes huge = png_file({ihdr(2, 1)});
    huge.insert(huge.end(), {0xFF, 0xFF, 0xFF, 0xF0, 'I', 'D', 'A', 'T', 0, 0, 0, 0});
    EXPECT_EQ(decode_error(huge), "invalid PNG: truncated chunk data");
}

TEST(PngDecode, FileSizeLimit) {
    Bytes file = png_file({});
    file.resize(16 * 1024 * 1024 + 1, 0);
    EXPECT_EQ(decode_error(file), "PNG size 16777217 bytes exceeds maximum 16777216 bytes");
}

TEST(PngDecode, CrcAndChunkOrderLeniency) {
    const RgbaImage want{{10, 10, 10, 255, 20, 20, 20, 255}, 2, 1};
    // Wrong CRCs everywhere, unknown ancillary and critical chunks, bytes after IEND.
    Bytes file = png_file({png_chunk("IHDR", ihdr_data(2, 1, 8, 0), false), png_chunk("tEXt", {'k', 0, 'v'}),
                           png_chunk("ZZZZ", {1, 2, 3}), png_chunk("IDAT", zlib_compress(grey2x1), false),
                           png_chunk("IEND", {}, false)});
    file.insert(file.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(decode_png(file), want);

    // IDAT split in pieces with other chunks in between, tRNS after the data.
    const Bytes z = zlib_compress(grey2x1);
    Bytes a(z.begin(), z.begin() + 3), b(z.begin() + 3, z.end());
    file = png_file({ihdr(2, 1), png_chunk("IDAT", a), png_chunk("tIME", Bytes(7, 1)), png_chunk("IDAT", b),
                     png_chunk("tRNS", {0, 20}), iend()});
    EXPECT_EQ(decode_png(file), (RgbaImage{{10, 10, 10, 255, 20, 20, 20, 0}, 2, 1}));
}

TEST(PngDecode, HeaderChecksInOrder) {
    auto with_header = [](uint32_t w, uint32_t h, uint8_t depth, uint8_t color, uint8_t comp, uint8_t filter,
                          uint8_t interlace) {
        return png_file({png_chunk("IHDR", ihdr_data(w, h, depth, color, comp, filter, interlace)), iend()});
    };
    struct Case {
        Bytes file;
        std::string text;
    } cases[] = {
        {with_header(0, 0, 16, 2, 0, 0, 1), "invalid PNG dimensions 0x0"},
        {with_header(5, 0, 8, 2, 0, 0, 0), "invalid PNG dimensions 5x0"},
        {with_header(8193, 1, 8, 2, 0, 0, 0), "PNG dimensions 8193x1 exceed maximum 8192x8192"},
        {with_header(1, 8193, 8, 2, 0, 0, 0), "PNG dimensions 1x8193 exceed maximum 8192x8192"},
        {with_header(8192, 2049, 8, 2, 0, 0, 0), "PNG pixel count 16785408 exceeds maximum 16777216"},
        {with_header(4, 4, 8, 2, 1, 0, 0), "unsupported PNG compression method 1"},
        {with_header(4, 4, 8, 2, 0, 1, 0), "unsupported PNG filter method 1"},
        {with_header(4, 4, 16, 2, 0, 0, 1), "unsupported PNG: interlaced PNGs are not supported"},
        {with_header(4, 4, 16, 2, 0, 0, 0), "unsupported PNG bit depth 16 (only 8-bit PNGs are supported)"},
        {with_header(4, 4, 8, 1, 0, 0, 0), "unsupported PNG color type 1"},
        {with_header(4, 4, 8, 7, 0, 0, 0), "unsupported PNG color type 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.file), c.text);
    EXPECT_EQ(runner::check_png_dimensions(8192, 2048), 16777216u);
}

TEST(PngDecode, LibpngWrittenFilesOutsideTheSubset) {
    Bytes samples(8 * 8 * 3 * 2, 7);
    LibpngOptions sixteen;
    sixteen.color_type = PNG_COLOR_TYPE_RGB;
    sixteen.bit_depth = 16;
    EXPECT_EQ(decode_error(libpng_encode(8, 8, samples, sixteen)),
              "unsupported PNG bit depth 16 (only 8-bit PNGs are supported)");
    LibpngOptions interlaced;
    interlaced.color_type = PNG_COLOR_TYPE_RGB;
    interlaced.interlace = true;
    EXPECT_EQ(decode_error(libpng_encode(8, 8, Bytes(8 * 8 * 3, 9), interlaced)),
              "unsupported PNG: interlaced PNGs are not supported");
    LibpngOptions twobit;
    twobit.color_type = PNG_COLOR_TYPE_GRAY;
    twobit.bit_depth = 2;
    EXPECT_EQ(decode_error(libpng_encode(8, 8, Bytes(8 * 2, 0x1B), twobit)),
              "unsupported PNG bit depth 2 (only 8-bit PNGs are supported)");
}

TEST(PngDecode, LargestImageDecodes) {
    // 8192 x 2048 grey: the largest pixel count allowed.
    const uint32_t w = 8192, h = 2048;
    Bytes raw(size_t{w + 1} * h, 0);
    for (uint32_t y = 0; y < h; ++y) raw[size_t{y} * (w + 1) + 1 + (y % w)] = 200;
    RgbaImage img = decode_png(simple_png(w, h, 0, raw));
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    ASSERT_EQ(img.pixels.size(), size_t{w} * h * 4);
    EXPECT_EQ(img.pixels[(size_t{5} * w + 5) * 4], 200);
    EXPECT_EQ(img.pixels[(size_t{5} * w + 6) * 4], 0);
    EXPECT_EQ(img.pixels[(size_t{5} * w + 6) * 4 + 3], 255);
}

// A decode asked to stop stops before its next row; one never asked
// decodes as the plain one does.
TEST(PngDecode, ADecodeAskedToStopStopsBeforeItsNextRow) {
    const uint32_t w = 3, h = 4;
    Bytes raw(size_t{w + 1} * h, 0);
    for (uint32_t y = 0; y < h; ++y) raw[size_t{y} * (w + 1) + 1] = static_cast<uint8_t>(10 * y);
    const Bytes file = simple_png(w, h, 0, raw);
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    int asked = 0;
    const std::function<bool()> never = [&] { return ++asked, false; };
    EXPECT_EQ(runner::decode_png(text, never), decode_png(file));
    EXPECT_EQ(asked, int(h));
    asked = 0;
    const std::function<bool()> at_third_row = [&] { return ++asked == 3; };
    EXPECT_THROW(runner::decode_png(text, at_third_row), runner::DecodeStopped);
    EXPECT_EQ(asked, 3);
}

TEST(PngDecode, PaletteAndTransparency) {
    const Bytes plte = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};  // 4 entries
    // Index 4 with 4 entries.
    EXPECT_EQ(decode_error(simple_png(2, 1, 3, {0, 1, 4}, {png_chunk("PLTE", plte)})),
              "invalid PNG: palette index 4 out of range (4)");
    // A second PLTE replaces the first.
    RgbaImage two = decode_png(simple_png(1, 1, 3, {0, 0}, {png_chunk("PLTE", plte), png_chunk("PLTE", {1, 2, 3})}));
    EXPECT_EQ(two.pixels, (Bytes{1, 2, 3, 255}));
    // An empty PLTE leaves no palette.
    EXPECT_EQ(decode_error(simple_png(1, 1, 3, {0, 0}, {png_chunk("PLTE", plte), png_chunk("PLTE", {})})),
              "invalid PNG: indexed image missing PLTE");
    EXPECT_EQ(decode_error(simple_png(1, 1, 3, {0, 0})), "invalid PNG: indexed image missing PLTE");
    // Three transparency bytes: indices 0-2 take them, index 3 is opaque.
    RgbaImage idx = decode_png(simple_png(4, 1, 3, {0, 0, 1, 2, 3}, {png_chunk("tRNS", {10, 20, 30}), png_chunk("PLTE", plte)}));
    EXPECT_EQ(idx.pixels, (Bytes{255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 9, 9, 9, 255}));

    // Grey with a 2-byte key: only the key's low byte is transparent.
    RgbaImage grey = decode_png(simple_png(3, 1, 0, {0, 5, 6, 7}, {png_chunk("tRNS", {0x01, 6})}));
    EXPECT_EQ(grey.pixels, (Bytes{5, 5, 5, 255, 6, 6, 6, 0, 7, 7, 7, 255}));
    // A 4-byte tRNS on grey gives no key.
    grey = decode_png(simple_png(3, 1, 0, {0, 5, 6, 7}, {png_chunk("tRNS", {0, 6, 0, 6})}));
    EXPECT_EQ(grey.pixels, (Bytes{5, 5, 5, 255, 6, 6, 6, 255, 7, 7, 7, 255}));
    // RGB with a 6-byte key.
    RgbaImage rgb = decode_png(simple_png(2, 1, 2, {0, 1, 2, 3, 4, 5, 6}, {png_chunk("tRNS", {0, 4, 0, 5, 0, 6})}));
    EXPECT_EQ(rgb.pixels, (Bytes{1, 2, 3, 255, 4, 5, 6, 0}));
    // Grey with alpha, and RGBA with a tRNS that is ignored.
    RgbaImage ga = decode_png(simple_png(2, 1, 4, {0, 50, 0, 60, 128}));
    EXPECT_EQ(ga.pixels, (Bytes{50, 50, 50, 0, 60, 60, 60, 128}));
    RgbaImage rgba = decode_png(simple_png(1, 1, 6, {0, 1, 2, 3, 4}, {png_chunk("tRNS", {0, 1, 0, 2, 0, 3})}));
    EXPECT_EQ(rgba.pixels, (Bytes{1, 2, 3, 4}));
}

TEST(PngDecode, Filters) {
    // Average: left 200 and up 100 predict 150 (no 8-bit overflow).
    RgbaImage avg = decode_png(simple_png(2, 2, 0, {0, 0, 100, 3, 200, 5}));
    EXPECT_EQ(avg.pixels[(2 + 1) * 4], 155);
    EXPECT_EQ(avg.pixels[2 * 4], 200);
    // Sub, Average and Paeth on the first row and first pixel (zeros above and left).
    RgbaImage sub = decode_png(simple_png(3, 1, 0, {1, 10, 250, 10}));
    EXPECT_EQ(sub.pixels, (Bytes{10, 10, 10, 255, 4, 4, 4, 255, 14, 14, 14, 255}));
    RgbaImage first_avg = decode_png(simple_png(2, 1, 0, {3, 10, 10}));
    EXPECT_EQ(first_avg.pixels[4], 15);
    RgbaImage paeth = decode_png(simple_png(2, 2, 2, {4, 1, 2, 3, 10, 10, 10, 4, 5, 5, 5, 0, 0, 0}));
    // Row 0: (1,2,3), (11,12,13); row 1 first pixel: up -> (6,7,8); second: predictor of
    // left (6,7,8), up (11,12,13), upper-left (1,2,3) is up.
    EXPECT_EQ(paeth.pixels, (Bytes{1, 2, 3, 255, 11, 12, 13, 255, 6, 7, 8, 255, 11, 12, 13, 255}));

    EXPECT_EQ(decode_error(simple_png(2, 1, 0, {5, 1, 2})), "invalid PNG: unknown scanline filter 5 on row 0");
    EXPECT_EQ(decode_error(simple_png(1, 2, 0, {0, 1, 9, 2})), "invalid PNG: unknown scanline filter 9 on row 1");
}

TEST(PngDecode, MatchesLibpngOnEveryColourTypeAndFilter) {
    Lcg rng{42};
    const uint32_t w = 67, h = 41;
    struct Kind {
        int color;
        int channels;
    } kinds[] = {{PNG_COLOR_TYPE_GRAY, 1}, {PNG_COLOR_TYPE_RGB, 3}, {PNG_COLOR_TYPE_PALETTE, 1},
                 {PNG_COLOR_TYPE_GRAY_ALPHA, 2}, {PNG_COLOR_TYPE_RGBA, 4}};
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                           PNG_ALL_FILTERS};
    for (const auto& k : kinds) {
        for (int f : filters) {
            Bytes samples(size_t{w} * h * k.channels);
            // Smooth areas with noise, so every filter is chosen somewhere.
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<uint8_t>((i / 7) * 3 + (rng.next() % 8));
            LibpngOptions o;
            o.color_type = k.color;
            o.filters = f;
            if (k.color == PNG_COLOR_TYPE_PALETTE) {
                for (int i = 0; i < 256 * 3; ++i) o.palette.push_back(rng.next());
                for (int i = 0; i < 100; ++i) o.trns.push_back(rng.next());
            }
            if (k.color == PNG_COLOR_TYPE_GRAY) o.trns = {0, samples[5]};
            if (k.color == PNG_COLOR_TYPE_RGB) o.trns = {0, samples[0], 0, samples[1], 0, samples[2]};
            const Bytes file = libpng_encode(w, h, samples, o);
            EXPECT_EQ(decode_png(file), libpng_decode_rgba(file)) << "colour type " << k.color << " filter " << f;
        }
    }
}

TEST(PngDecode, DecompressionSizeChecks) {
    // 2x1 grey expects 3 bytes; 4 bytes of data give E + 1.
    EXPECT_EQ(decode_error(simple_png(2, 1, 0, {0, 1, 2, 3})),
              "invalid PNG: decompressed size 4 does not match expected 3");
    EXPECT_EQ(decode_error(simple_png(2, 1, 0, {0, 1})), "invalid PNG: decompressed size 2 does not match expected 3");
    // The size is checked before any row: a bad filter or palette index in a
    // stream of the wrong size reports the size.
    EXPECT_EQ(decode_error(simple_png(2, 2, 0, {7, 1, 2, 0, 3})),
              "invalid PNG: decompressed size 5 does not match expected 6");
    EXPECT_EQ(decode_error(simple_png(1, 1, 3, {0, 9, 9}, {png_chunk("PLTE", {1, 2, 3})})),
              "invalid PNG: decompressed size 3 does not match expected 2");
    // Not a zlib stream at all.
    EXPECT_EQ(decode_error(png_file({ihdr(2, 1), png_chunk("IDAT", {1, 2, 3, 4}), iend()})),
              "invalid PNG: zlib decode failed: incorrect header check");
    // A wrong checksum at the end of the stream.
    Bytes bad_sum = zlib_compress(grey2x1);
    bad_sum.back() ^= 1;
    EXPECT_EQ(decode_error(png_file({ihdr(2, 1), png_chunk("IDAT", bad_sum), iend()})),
              "invalid PNG: zlib decode failed: incorrect data check");
    // Data after the end of the stream is not looked at.
    Bytes trailing = zlib_compress(grey2x1);
    trailing.insert(trailing.end(), {9, 9, 9});
    EXPECT_EQ(decode_png(png_file({ihdr(2, 1), png_chunk("IDAT", trailing), iend()})).pixels[4], 20);
    // A stream cut before its end.
    const Bytes z = zlib_compress(Bytes(3000, 7));
    Bytes cut(z.begin(), z.begin() + z.size() / 2);
    EXPECT_EQ(decode_error(png_file({ihdr(1000, 1, 2), png_chunk("IDAT", cut), iend()})),
              "invalid PNG: zlib decode failed: unexpected end of stream");
}

TEST(PngDecode, DecompressionBombStopsAtExpectedSize) {
    // A 1x1 grey image whose data inflates to 64 MiB: only E + 1 is taken.
    const Bytes bomb = zlib_zeros(64ull << 20);
    EXPECT_EQ(decode_error(png_file({ihdr(1, 1), png_chunk("IDAT", bomb), iend()})),
              "invalid PNG: decompressed size 3 does not match expected 2");
}

// The same bomb against the largest allowed image, in a child process whose
// address space leaves room for the limits but not for the inflated data.
TEST(PngDecodeDeathTest, BombStaysWithinTheMemoryLimits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint64_t expected = (8192ull * 4 + 1) * 2048;
    const Bytes bomb = zlib_zeros(384ull << 20);  // far more than the room left
    const Bytes file = png_file({png_chunk("IHDR", ihdr_data(8192, 2048, 8, 6)), png_chunk("IDAT", bomb), iend()});
    const std::string want = "invalid PNG: decompressed size " + std::to_string(expected + 1) +
                             " does not match expected " + std::to_string(expected);
    auto decode_with_little_memory = [&] {
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = rlim_t(pages) * sysconf(_SC_PAGESIZE) + (120ull << 20);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        _exit(decode_error(file) == want ? 0 : 1);
    };
    EXPECT_EXIT(decode_with_little_memory(),
        ::testing::ExitedWithCode(0), "");
}
