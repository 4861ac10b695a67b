#include "runner/image/jpeg.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/error.hpp"

namespace mendrel::runner {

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

[[noreturn]] void fail(tjhandle h) { throw Error(h ? tjGetErrorStr2(h) : tjGetErrorStr2(nullptr)); }

// Box-filter downscale of RGB rows: each target pixel is the area-weighted
// mean of the source pixels it covers.
std::vector<uint8_t> shrink(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
    std::vector<uint8_t> dst(size_t{dw} * dh * 3);
    const double fx = double(sw) / dw, fy = double(sh) / dh;
    // Horizontal spans once: first source column and the weights of each.
    struct Span {
        uint32_t first = 0;
        std::vector<double> weights;
    };
    std::vector<Span> spans(dw);
    for (uint32_t x = 0; x < dw; ++x) {
        const double x0 = x * fx, x1 = std::min<double>(sw, (x + 1) * fx);
        spans[x].first = uint32_t(x0);
        for (uint32_t sx = uint32_t(x0); sx < sw && sx < x1; ++sx)
            spans[x].weights.push_back(std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
    }
    std::vector<double> acc(size_t{dw} * 3), total(dw);
    for (uint32_t y = 0; y < dh; ++y) {
        const double y0 = y * fy, y1 = std::min<double>(sh, (y + 1) * fy);
        std::fill(acc.begin(), acc.end(), 0.0);
        std::fill(total.begin(), total.end(), 0.0);
        for (uint32_t sy = uint32_t(y0); sy < sh && sy < y1; ++sy) {
            const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
            if (wy <= 0) continue;
            const uint8_t* row = src.data() + size_t{sy} * sw * 3;
            for (uint32_t x = 0; x < dw; ++x) {
                const Span& span = spans[x];
                for (size_t k = 0; k < span.weights.size(); ++k) {
                    const double w = span.weights[k] * wy;
                    const uint8_t* p = row + (size_t{span.first} + k) * 3;
                    acc[x * 3] += p[0] * w;
                    acc[x * 3 + 1] += p[1] * w;
                    acc[x * 3 + 2] += p[2] * w;
                    total[x] += w;
                }
            }
        }
        uint8_t* out = dst.data() + size_t{y} * dw * 3;
        for (size_t i = 0; i < acc.size(); ++i) {
            const double t = total[i / 3];
            out[i] = t > 0 ? static_cast<uint8_t>(std::clamp(acc[i] / t + 0.5, 0.0, 255.0)) : 0;
        }
    }
    return dst;
}

}  // namespace

std::string scale_jpeg_to_width(std::string_view jpeg, uint32_t max_width, uint8_t quality) {
    TjHandle dec(tjInitDecompress());
    if (!dec.h) fail(nullptr);
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(dec.h, data, jpeg.size(), &w, &h, &subsamp, &colorspace) != 0) fail(dec.h);
    if (w <= 0 || h <= 0) throw Error("invalid JPEG dimensions");
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    if (tjDecompress2(dec.h, data, jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0) fail(dec.h);
    if (uint32_t(w) <= max_width) return std::string(jpeg);

    const uint32_t dw = std::max<uint32_t>(max_width, 1);
    const uint64_t scaled = (uint64_t(h) * dw + uint64_t(w) - 1) / uint64_t(w);
    const uint32_t dh = static_cast<uint32_t>(std::max<uint64_t>(scaled, 1));
    auto small = shrink(rgb, uint32_t(w), uint32_t(h), dw, dh);

    TjHandle enc(tjInitCompress());
    if (!enc.h) fail(nullptr);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    const int q = std::clamp<int>(quality, 1, 100);
    if (tjCompress2(enc.h, small.data(), int(dw), 0, int(dh), TJPF_RGB, &out, &out_size, TJSAMP_420, q, 0) != 0) {
        if (out) tjFree(out);
        fail(enc.h);
    }
    std::string bytes(reinterpret_cast<const char*>(out), out_size);
    tjFree(out);
    return bytes;
}

}  // namespace mendrel::runner
