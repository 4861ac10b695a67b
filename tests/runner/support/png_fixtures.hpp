#pragma once
// Builds PNG files for the image tests: chunk by chunk with zlib, or whole
// with libpng, so that no binary fixtures are needed.

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "runner/engines/image/png.hpp"

namespace mendrel::test {

using Bytes = std::vector<uint8_t>;

// One chunk with a correct CRC (or a wrong one).
Bytes png_chunk(std::string_view type, const Bytes& data, bool good_crc = true);

Bytes ihdr_data(uint32_t width, uint32_t height, uint8_t depth, uint8_t color, uint8_t compression = 0,
                       uint8_t filter = 0, uint8_t interlace = 0);

// The signature followed by the chunks.
Bytes png_file(const std::vector<Bytes>& chunks);

Bytes zlib_compress(const Bytes& raw, int level = 6);

// A zlib stream of `count` zero bytes, compressed without holding them all.
Bytes zlib_zeros(uint64_t count);

// IHDR + (extra chunks) + one IDAT of `raw` (filter bytes included) + IEND.
Bytes simple_png(uint32_t width, uint32_t height, uint8_t color, const Bytes& raw,
                        const std::vector<Bytes>& extra_before_idat = {});

struct LibpngOptions {
    int color_type = PNG_COLOR_TYPE_RGBA;
    int bit_depth = 8;
    bool interlace = false;
    int filters = -1;  // -1: libpng's default choice
    int level = 6;
    Bytes palette;  // RGB triples, for colour type 3
    Bytes trns;     // tRNS chunk data as written
};

int libpng_channels(int color_type);

// Encodes rows of samples (channels per colour type, no filter bytes; two
// bytes per sample at bit depth 16).
Bytes libpng_encode(uint32_t width, uint32_t height, const Bytes& samples, const LibpngOptions& o);

// Decodes any PNG libpng reads into 8-bit RGBA.
runner::RgbaImage libpng_decode_rgba(const Bytes& file);

// A deterministic pseudo-random generator for test images.
struct Lcg {
    uint64_t state;
    uint8_t next();
    uint32_t below(uint32_t n) { return ((uint32_t{next()} << 16) | (uint32_t{next()} << 8) | next()) % n; }
};

// An image that looks like a desktop screenshot: flat panels, text-like
// strokes and a gradient bar, so it compresses and filters like one.
runner::RgbaImage synthetic_screenshot(uint32_t width, uint32_t height, uint64_t seed = 1);

}  // namespace mendrel::test
