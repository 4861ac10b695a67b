/*
 * Builds PNG files in two ways: by hand from chunks, where the caller controls the bytes and can
 * make them invalid, and through libpng. For the first, png_chunk frames the data and png_file
 * joins the chunks behind the signature; simple_png combines these steps for 8-bit images. libpng
 * also decodes files to RGBA for comparison. A seeded generator draws screenshot-like images as
 * larger input.
 */
#include "runner/support/png_fixtures.hpp"

#include <algorithm>
#include <array>

namespace mendrel::test {

namespace {

std::array<uint8_t, 4> big_endian(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

}  // namespace

// The layout is length, type, data, CRC. `type` must have four characters, as the CRC below counts
// on it. An empty IEND takes 12 bytes.
Bytes png_chunk(std::string_view type, const Bytes& data, bool good_crc) {
    // Written into a buffer sized once: GCC 12 at -O3 misreads the growth
    // of a small vector as an overflow.
    Bytes out(4 + type.size() + data.size() + 4);
    auto at = out.begin();
    const auto length = big_endian(static_cast<uint32_t>(data.size()));
    at = std::copy(length.begin(), length.end(), at);
    at = std::copy(type.begin(), type.end(), at);
    at = std::copy(data.begin(), data.end(), at);
    // The CRC covers type and data but not the length, so it starts at byte 4.
    uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()));
    // XOR with a nonzero constant changes the value whatever it was, so the CRC is sure to be
    // wrong.
    if (!good_crc) crc ^= 0xDEADBEEF;
    const auto sum = big_endian(static_cast<uint32_t>(crc));
    std::copy(sum.begin(), sum.end(), at);
    return out;
}

// Gives the 13 bytes of an IHDR: two four-byte sizes and five single bytes. Nothing is checked, so
// a test can pass values that a decoder must refuse.
Bytes ihdr_data(uint32_t width, uint32_t height, uint8_t depth, uint8_t color, uint8_t compression,
                       uint8_t filter, uint8_t interlace) {
    Bytes d;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(v >> s));
    d.insert(d.end(), {depth, color, compression, filter, interlace});
    return d;
}

// Chunks are joined as given, with no check of order or presence.
Bytes png_file(const std::vector<Bytes>& chunks) {
    Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& c : chunks) out.insert(out.end(), c.begin(), c.end());
    return out;
}

Bytes zlib_compress(const Bytes& raw, int level) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

// Compresses `count` zero bytes piece by piece, so the raw data is never in memory as a whole; the
// result can be about a thousand times smaller than what it inflates to.
Bytes zlib_zeros(uint64_t count) {
    z_stream z{};
    deflateInit(&z, 9);
    Bytes zeros(1 << 20, 0), out, buf(1 << 16);
    uint64_t left = count;
    int flush = Z_NO_FLUSH;
    do {
        // New input is handed over when the last piece is used up. Once Z_FINISH is set it stays,
        // and further rounds just drain the output. A count of 0 finishes in the first round and
        // gives a valid empty stream.
        if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
            z.next_in = zeros.data();
            z.avail_in = static_cast<uInt>(n);
            left -= n;
            if (left == 0) flush = Z_FINISH;
        }
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        int rc = deflate(&z, flush);
        // avail_out is the room left over, so the difference is what deflate wrote this round.
        out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
        if (rc == Z_STREAM_END) break;
    } while (true);
    deflateEnd(&z);
    return out;
}

// `raw` must already hold a filter byte before each row: a 2x1 RGB image needs 1 + 6 = 7 bytes.
// The extra chunks go between IHDR and IDAT, where a palette belongs.
Bytes simple_png(uint32_t width, uint32_t height, uint8_t color, const Bytes& raw,
                        const std::vector<Bytes>& extra_before_idat) {
    std::vector<Bytes> chunks = {png_chunk("IHDR", ihdr_data(width, height, 8, color))};
    chunks.insert(chunks.end(), extra_before_idat.begin(), extra_before_idat.end());
    chunks.push_back(png_chunk("IDAT", zlib_compress(raw)));
    chunks.push_back(png_chunk("IEND", {}));
    return png_file(chunks);
}

int libpng_channels(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_RGB: return 3;
        // A palette pixel is one index; its three colour values are in PLTE.
        case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        default: return 4;
    }
}

Bytes libpng_encode(uint32_t width, uint32_t height, const Bytes& samples, const LibpngOptions& o) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    // libpng reports errors by jumping back here, where the failure becomes an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng write failed");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, o.bit_depth, o.color_type,
                 o.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A negative value keeps libpng's own choice of filters.
    if (o.filters >= 0) png_set_filter(png, 0, o.filters);
    png_set_compression_level(png, o.level);
    std::vector<png_color> pal;
    // Three bytes make an entry and an incomplete one at the end is ignored: 7 bytes give 2
    // entries.
    for (size_t i = 0; i + 2 < o.palette.size(); i += 3)
        pal.push_back({o.palette[i], o.palette[i + 1], o.palette[i + 2]});
    if (!pal.empty()) png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
    // For a palette image these are alpha bytes, one per entry. Otherwise they are the transparent
    // colour in two-byte samples, high byte first: 2 bytes for gray, 6 for RGB. {0x01, 0x02} is
    // gray 0x0102.
    if (!o.trns.empty()) {
        if (o.color_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, o.trns.data(), static_cast<int>(o.trns.size()), nullptr);
        } else {
            png_color_16 c{};
            auto at = [&](size_t i) { return static_cast<png_uint_16>((o.trns[i] << 8) | o.trns[i + 1]); };
            if (o.color_type == PNG_COLOR_TYPE_GRAY) c.gray = at(0);
            else c.red = at(0), c.green = at(2), c.blue = at(4);
            png_set_tRNS(png, info, nullptr, 0, &c);
        }
    }
    png_write_info(png, info);
    // Counts whole bytes per sample, so the depth must be 8 or 16. A 16-bit RGB row of 10 pixels
    // takes 10 * 3 * 2 = 60 bytes, and `samples` must hold `height` such rows without padding.
    const size_t row = size_t{width} * libpng_channels(o.color_type) * (o.bit_depth / 8);
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(samples.data() + y * row);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

runner::RgbaImage libpng_decode_rgba(const Bytes& file) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, file.data(), file.size()))
        throw std::runtime_error(std::string("libpng: ") + img.message);
    // Set before the buffer is sized, as PNG_IMAGE_SIZE depends on it. libpng converts other
    // colour types and depths to 8-bit RGBA.
    img.format = PNG_FORMAT_RGBA;
    runner::RgbaImage out;
    out.width = img.width;
    out.height = img.height;
    out.pixels.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("libpng: ") + img.message);
    return out;
}

uint8_t Lcg::next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    return static_cast<uint8_t>(state >> 56);
}

runner::RgbaImage synthetic_screenshot(uint32_t width, uint32_t height, uint64_t seed) {
    runner::RgbaImage img;
    img.width = width;
    img.height = height;
    img.pixels.assign(size_t{width} * height * 4, 255);
    Lcg rng{seed};
    // Clips at the right and bottom edges, so callers may pass rectangles that reach beyond the
    // image. Later ones paint over earlier ones.
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
        for (uint32_t y = y0; y < std::min(height, y0 + h); ++y)
            for (uint32_t x = x0; x < std::min(width, x0 + w); ++x) {
                uint8_t* p = img.pixels.data() + (size_t{y} * width + x) * 4;
                p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
            }
    };
    // Title bar with a gradient, side panel, content panels.
    for (uint32_t y = 0; y < std::min<uint32_t>(height, 40); ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = img.pixels.data() + (size_t{y} * width + x) * 4;
            // Red rises from 30 towards 90 across the width (at x = 300 of 600 it is 60), and blue
            // rises by one per row.
            p[0] = static_cast<uint8_t>(30 + x * 60 / width), p[1] = 60, p[2] = static_cast<uint8_t>(120 + y);
        }
    fill(0, 40, width / 6, height, 240, 242, 245);
    for (int i = 0; i < 12; ++i)
        fill(width / 6 + 20 + rng.below(width / 2), 60 + rng.below(height / 2), 100 + rng.below(width / 3),
             40 + rng.below(height / 3), static_cast<uint8_t>(200 + rng.next() % 56),
             static_cast<uint8_t>(200 + rng.next() % 56), static_cast<uint8_t>(200 + rng.next() % 56));
    // Lines of "text": short dark strokes with anti-aliased edges.
    for (uint32_t line = 60; line + 12 < height; line += 22) {
        uint32_t x = 10 + rng.below(40);
        while (x + 10 < width) {
            const uint32_t word = 10 + rng.below(60);
            // Strokes are one pixel wide with random gaps, heights and shades, which gives the
            // many hard edges of small text.
            for (uint32_t cx = x; cx < std::min(width, x + word); cx += 1 + rng.below(3)) {
                const uint32_t top = line + rng.below(4), h = 6 + rng.below(6);
                const uint8_t shade = static_cast<uint8_t>(rng.next() % 120);
                fill(cx, top, 1, h, shade, shade, shade);
            }
            x += word + 8 + rng.below(30);
            // 8 of 256 byte values end the line here, so the lines differ in length.
            if (rng.next() < 8) break;
        }
    }
    return img;
}

}  // namespace mendrel::test
