/*
 * Decodes 8-bit, non-interlaced PNGs of every colour type into RGBA, within fixed limits on file
 * size, dimensions and compressed data. The chunk walk comes first and collects the header,
 * palette, transparency and the places of the IDAT parts. `IdatStream` then inflates one row at a
 * time, and each row is unfiltered against the one above and widened to four channels. The input
 * must stay alive throughout, because the IDAT spans point into it. Faults are thrown as `Error`;
 * a stop asked for by the caller is thrown as `DecodeStopped`.
 */
#include "runner/engines/image/png.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <zlib.h>

#include "core/error.hpp"
#include "core/handler_watch.hpp"

namespace mendrel::runner {

namespace {

constexpr uint8_t png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

[[noreturn]] void fail(std::string text) { throw Error(std::move(text)); }

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The array type fixes the name at four letters plus the terminator, so a name of another length
// does not compile.
bool is_type(const uint8_t* p, const char (&name)[5]) { return std::memcmp(p, name, 4) == 0; }

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 0;
    uint8_t color_type = 0;
};

struct Chunks {
    std::optional<Header> header;
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<uint8_t> transparency;
    // The IDAT data stays in the input; only where each part lies is kept.
    std::vector<std::span<const uint8_t>> idat;
    size_t idat_total = 0;
};

// The length test must come first, since the fields are read up to `data[12]`. The dimensions are
// checked here too, before a buffer is sized from them.
Header read_header(const uint8_t* data, uint32_t length) {
    if (length != 13) fail(fmt::format("invalid PNG: IHDR length {} (expected 13)", length));
    Header h;
    h.width = be32(data);
    h.height = be32(data + 4);
    h.bit_depth = data[8];
    h.color_type = data[9];
    const uint8_t compression = data[10], filter = data[11], interlace = data[12];
    check_png_dimensions(h.width, h.height);
    if (compression != 0) fail(fmt::format("unsupported PNG compression method {}", compression));
    if (filter != 0) fail(fmt::format("unsupported PNG filter method {}", filter));
    if (interlace != 0) fail("unsupported PNG: interlaced PNGs are not supported");
    if (h.bit_depth != 8)
        fail(fmt::format("unsupported PNG bit depth {} (only 8-bit PNGs are supported)", h.bit_depth));
    // The five accepted types are grey, RGB, palette index, grey with alpha, and RGBA.
    // `channels_of` and the row conversion in `decode` rely on no other value getting through.
    switch (h.color_type) {
        case 0: case 2: case 3: case 4: case 6: break;
        default: fail(fmt::format("unsupported PNG color type {}", h.color_type));
    }
    return h;
}

Chunks walk_chunks(std::span<const uint8_t> file) {
    Chunks c;
    const size_t end = file.size();
    // Starts behind the eight signature bytes, which `decode` has already compared.
    size_t pos = 8;
    for (;;) {
        if (pos >= end) fail(c.header ? "invalid PNG: missing IEND" : "invalid PNG: missing IHDR");
        // A chunk takes at least 12 bytes: length, type and checksum, four each. `pos` is below
        // `end` at this point, so the subtraction cannot wrap.
        if (end - pos < 12) fail("invalid PNG: truncated chunk header");
        const uint8_t* chunk = file.data() + pos;
        const uint32_t length = be32(chunk);
        // Widened to 64 bits because a length of 4294967295 plus 12 would wrap to 11 in 32 bits
        // and pass. Once this holds, the `length` bytes at `data` can be read.
        if (uint64_t{length} + 12 > end - pos) fail("invalid PNG: truncated chunk data");
        // Moves to the next chunk before this one is handled; `chunk` still points at the current
        // one.
        pos += 12 + size_t{length};
        const uint8_t* type = chunk + 4;
        const uint8_t* data = chunk + 8;
        if (is_type(type, "IHDR")) {
            if (c.header) fail("invalid PNG: duplicate IHDR");
            c.header = read_header(data, length);
        } else if (is_type(type, "PLTE")) {
            if (!c.header) fail("invalid PNG: PLTE before IHDR");
            // At most 256 colours of three bytes each, so 768 bytes; a length of 10 is refused
            // because it leaves a partial colour.
            if (length > 768 || length % 3 != 0) fail("invalid PNG: malformed PLTE chunk");
            c.palette.resize(length / 3);
            for (size_t i = 0; i < c.palette.size(); ++i)
                c.palette[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2]};
        } else if (is_type(type, "tRNS")) {
            if (!c.header) fail("invalid PNG: tRNS before IHDR");
            if (length > 256) fail("invalid PNG: malformed tRNS chunk");
            c.transparency.assign(data, data + length);
        } else if (is_type(type, "IDAT")) {
            if (!c.header) fail("invalid PNG: IDAT before IHDR");
            // Tested before the part is added, so the limit covers all IDAT chunks together and
            // not each one alone.
            if (c.idat_total + length > max_png_idat_bytes)
                fail(fmt::format("PNG IDAT exceeds maximum {} bytes", max_png_idat_bytes));
            c.idat.emplace_back(data, length);
            c.idat_total += length;
        } else if (is_type(type, "IEND")) {
            // An IEND that comes first returns without a header, which is why `decode` tests for
            // one again.
            return c;
        } else if (!c.header) {
            fail("invalid PNG: first chunk must be IHDR");
        }
        // Any other chunk after the header is skipped, ancillary or critical.
    }
}

// The zlib stream of all IDAT parts, read a piece at a time; only what the
// caller asks for is ever taken from the decompressor.
class IdatStream {
public:
    // Keeps a reference, so the `Chunks` must outlive the stream. `z_` starts zeroed, which makes
    // zlib use its own allocator.
    explicit IdatStream(const Chunks& c) : chunks_(c) {
        if (inflateInit(&z_) != Z_OK) fail("invalid PNG: zlib decode failed: out of memory");
    }
    ~IdatStream() { inflateEnd(&z_); }
    IdatStream(const IdatStream&) = delete;
    IdatStream& operator=(const IdatStream&) = delete;

    // Fills `out` with up to n bytes; fewer only when the stream has ended.
    size_t read(uint8_t* out, size_t n) {
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(n);
        while (z_.avail_out > 0 && !ended_) {
            // Loads the next part only when the last one is used up. The `continue` tests again,
            // so empty IDAT chunks are stepped over. Running out of parts before zlib reports its
            // end is an error, not a short read.
            if (z_.avail_in == 0) {
                if (part_ == chunks_.idat.size()) fail("invalid PNG: zlib decode failed: unexpected end of stream");
                auto data = chunks_.idat[part_++];
                z_.next_in = const_cast<Bytef*>(data.data());
                z_.avail_in = static_cast<uInt>(data.size());
                continue;
            }
            // Input and output space are both non-empty here, so inflate can always make progress
            // and any code but `Z_OK` or `Z_STREAM_END` is a real failure.
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) ended_ = true;
            else if (rc != Z_OK)
                fail("invalid PNG: zlib decode failed: " +
                     std::string(z_.msg ? z_.msg
                                 : rc == Z_NEED_DICT ? "a preset dictionary is needed"
                                 : rc == Z_MEM_ERROR ? "out of memory"
                                                     : zError(rc)));
        }
        return n - z_.avail_out;
    }

private:
    const Chunks& chunks_;
    z_stream z_{};
    size_t part_ = 0;
    bool ended_ = false;
};

// Picks whichever of left (a), up (b) and upper-left (c) is nearest to a + b - c; ties go to a,
// then b. For a = 10, b = 20, c = 12 the target is 18, the distances are 8, 2 and 6, and the
// result is 20.
inline uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>((pa <= pb && pa <= pc) ? a : (pb <= pc) ? b : c);
}

// Reconstructs one row in place; `prev` is the reconstructed row above.
template <size_t Bpp>
void unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t stride) {
    switch (filter) {
        case 0:
            break;
        case 1:
            // Runs left to right because `row[i - Bpp]` must already be reconstructed. The first
            // pixel has no left neighbour and stays as it is. Sums wrap modulo 256, as PNG filters
            // require.
            for (size_t i = Bpp; i < stride; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - Bpp]);
            break;
        case 2:
            for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
            break;
        case 3:
            // With no left neighbour, the average is half of the byte above.
            for (size_t i = 0; i < Bpp && i < stride; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
            // The sum is kept wider than a byte: 200 and 101 average to 150, where an 8-bit sum
            // would have wrapped to 45 first.
            for (size_t i = Bpp; i < stride; ++i)
                row[i] = static_cast<uint8_t>(row[i] + ((unsigned{row[i - Bpp]} + prev[i]) >> 1));
            break;
        case 4:
            // Left and upper-left are 0 on the first pixel: the predictor is up.
            for (size_t i = 0; i < Bpp && i < stride; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
            for (size_t i = Bpp; i < stride; ++i)
                row[i] = static_cast<uint8_t>(row[i] + paeth(row[i - Bpp], prev[i], prev[i - Bpp]));
            break;
    }
}

// Selects the version compiled for this pixel size, so the inner loops work with a constant
// offset. `bpp` is a result of `channels_of`, from 1 to 4.
void unfilter(size_t bpp, uint8_t filter, uint8_t* row, const uint8_t* prev, size_t stride) {
    switch (bpp) {
        case 1: return unfilter_row<1>(filter, row, prev, stride);
        case 2: return unfilter_row<2>(filter, row, prev, stride);
        case 3: return unfilter_row<3>(filter, row, prev, stride);
        default: return unfilter_row<4>(filter, row, prev, stride);
    }
}

size_t channels_of(uint8_t color_type) {
    switch (color_type) {
        case 0: return 1;
        case 2: return 3;
        // An indexed pixel is a single byte, its place in the palette.
        case 3: return 1;
        case 4: return 2;
        default: return 4;
    }
}

}  // namespace

uint64_t check_png_dimensions(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0) fail(fmt::format("invalid PNG dimensions {}x{}", width, height));
    if (width > max_png_side || height > max_png_side)
        fail(fmt::format("PNG dimensions {}x{} exceed maximum {}x{}", width, height, max_png_side,
                         max_png_side));
    // Multiplied in 64 bits, as 65536 x 65536 would come to 0 in 32 bits.
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels > max_png_pixels)
        fail(fmt::format("PNG pixel count {} exceeds maximum {}", pixels, max_png_pixels));
    return pixels;
}

namespace {

// Declared ahead of the public overloads that call it. A null `stopped` means the decode is never
// interrupted.
RgbaImage decode(std::span<const uint8_t> file, const std::function<bool()>* stopped);

}  // namespace

RgbaImage decode_png(std::string_view file) {
    return decode_png(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
}

RgbaImage decode_png(std::span<const uint8_t> file) { return decode(file, nullptr); }

RgbaImage decode_png(std::string_view file, const std::function<bool()>& stopped) {
    return decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size()), &stopped);
}

namespace {

RgbaImage decode(std::span<const uint8_t> file, const std::function<bool()>* stopped) {
    const HeldWork held("decoding a PNG");
    if (file.size() < 8 || std::memcmp(file.data(), png_signature, 8) != 0)
        fail("invalid PNG: missing PNG signature");
    if (file.size() > max_png_file_bytes)
        fail(fmt::format("PNG size {} bytes exceeds maximum {} bytes", file.size(), max_png_file_bytes));

    Chunks c = walk_chunks(file);
    if (!c.header) fail("invalid PNG: missing IHDR");
    // Also catches a file whose IDAT chunks are all empty.
    if (c.idat_total == 0) fail("invalid PNG: missing IDAT");
    const Header h = *c.header;
    const size_t channels = channels_of(h.color_type);
    if (h.color_type == 3 && c.palette.empty()) fail("invalid PNG: indexed image missing PLTE");

    const size_t stride = size_t{h.width} * channels;
    // Each row carries one filter byte in front: an RGB image of 10x4 has a stride of 30 and
    // expects 31 x 4 = 124 bytes.
    const size_t expected = (stride + 1) * h.height;

    // The tRNS colour key holds 16-bit samples with the high byte first, so at 8 bits the value is
    // in bytes 1, 3 and 5. A chunk of any other length sets no key.
    std::optional<std::array<uint8_t, 3>> key_rgb;
    std::optional<uint8_t> key_grey;
    if (h.color_type == 2 && c.transparency.size() == 6)
        key_rgb = {c.transparency[1], c.transparency[3], c.transparency[5]};
    if (h.color_type == 0 && c.transparency.size() == 2) key_grey = c.transparency[1];

    RgbaImage image;
    image.width = h.width;
    image.height = h.height;
    const size_t out_row = size_t{h.width} * 4;
    image.pixels.reserve(out_row * h.height);
    // Rows are inflated one at a time into two buffers that swap roles; the
    // one above the first row is all zeros.
    std::vector<uint8_t> prev_buf(stride + 1, 0), cur_buf(stride + 1);
    // Stays empty for RGBA, whose rows are copied straight from the reconstructed bytes.
    std::vector<uint8_t> rgba_row(h.color_type == 6 ? 0 : out_row);

    // A fault in a row is only reported once the whole stream is known to
    // have the right size, as the size check comes first.
    std::optional<std::string> row_error;
    IdatStream stream(c);
    size_t total = 0;
    for (uint32_t r = 0; r < h.height; ++r) {
        // Asked before each row, so a stop takes effect after at most one more row of work.
        if (stopped && (*stopped)()) throw DecodeStopped{};
        const size_t got = stream.read(cur_buf.data(), stride + 1);
        total += got;
        // A short row means the stream has ended; the total is then below `expected` and the size
        // check reports it.
        if (got < stride + 1) break;
        // After a fault the rows are still inflated to complete the total, but no longer
        // reconstructed.
        if (row_error) continue;
        const uint8_t filter = cur_buf[0];
        if (filter > 4) {
            row_error = fmt::format("invalid PNG: unknown scanline filter {} on row {}", filter, r);
            continue;
        }
        uint8_t* row = cur_buf.data() + 1;
        unfilter(channels, filter, row, prev_buf.data() + 1, stride);
        // The finished row is now in `prev_buf`, where the next round finds it as the row above,
        // and `cur_buf` is free to be overwritten.
        std::swap(prev_buf, cur_buf);
        row = prev_buf.data() + 1;

        if (h.color_type == 6) {
            image.pixels.insert(image.pixels.end(), row, row + stride);
            continue;
        }
        uint8_t* o = rgba_row.data();
        switch (h.color_type) {
            case 0:
                for (uint32_t x = 0; x < h.width; ++x, o += 4) {
                    const uint8_t g = row[x];
                    o[0] = o[1] = o[2] = g;
                    // A key match makes the pixel fully transparent but keeps its grey value.
                    o[3] = key_grey && *key_grey == g ? 0 : 255;
                }
                break;
            case 2:
                for (uint32_t x = 0; x < h.width; ++x, o += 4) {
                    const uint8_t* p = row + 3 * size_t{x};
                    o[0] = p[0];
                    o[1] = p[1];
                    o[2] = p[2];
                    o[3] = key_rgb && (*key_rgb)[0] == p[0] && (*key_rgb)[1] == p[1] && (*key_rgb)[2] == p[2]
                               ? 0
                               : 255;
                }
                break;
            case 3:
                for (uint32_t x = 0; x < h.width && !row_error; ++x, o += 4) {
                    const uint8_t i = row[x];
                    if (i >= c.palette.size()) {
                        row_error = fmt::format("invalid PNG: palette index {} out of range ({})", i,
                                                c.palette.size());
                        break;
                    }
                    o[0] = c.palette[i][0];
                    o[1] = c.palette[i][1];
                    o[2] = c.palette[i][2];
                    // tRNS may list fewer entries than the palette; the rest are opaque. With 2
                    // entries, index 5 gets alpha 255.
                    o[3] = i < c.transparency.size() ? c.transparency[i] : 255;
                }
                break;
            case 4:
                for (uint32_t x = 0; x < h.width; ++x, o += 4) {
                    o[0] = o[1] = o[2] = row[2 * size_t{x}];
                    o[3] = row[2 * size_t{x} + 1];
                }
                break;
        }
        // A row that broke off at a bad palette index is not added.
        if (!row_error) image.pixels.insert(image.pixels.end(), rgba_row.begin(), rgba_row.end());
    }
    // One byte past the expected size tells an overlong stream apart.
    if (total == expected) {
        uint8_t extra;
        // If the stream has not ended yet, this read carries zlib on through its end, so a missing
        // or wrong trailing checksum fails here. An overlong stream is reported as `expected` + 1
        // however much data follows.
        total += stream.read(&extra, 1);
    }
    if (total != expected)
        fail(fmt::format("invalid PNG: decompressed size {} does not match expected {}", total, expected));
    if (row_error) fail(*row_error);
    return image;
}

}  // namespace

}  // namespace mendrel::runner
