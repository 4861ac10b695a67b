#pragma once
// Finding a template image inside a screenshot.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "runner/engines/image/png.hpp"

namespace mendrel::runner {

struct TemplateMatch {
    double score = 0;  // in (0, 1]; 1 is a perfect match
    uint32_t x = 0;    // top-left corner in haystack pixels
    uint32_t y = 0;
    uint32_t width = 0;  // the template's own size
    uint32_t height = 0;
};

// One opaque template pixel used in scoring.
struct TemplatePixel {
    uint32_t x = 0;
    uint32_t y = 0;
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
};

// What scoring a position needs: the template's opaque pixels in scoring
// order, their total (count * 765) and the haystack.
struct TemplateScoring {
    TemplateScoring(std::vector<TemplatePixel> pixels, const RgbaImage& haystack);

    std::vector<TemplatePixel> pixels;
    double total = 0;
    const RgbaImage* haystack = nullptr;
    uint32_t haystack_width = 0;
    // Byte offset of each pixel from the placed corner, in list order.
    std::vector<size_t> offsets;
};

// The score of the template with its top-left corner at (x, y), present only
// when it reaches the threshold. Gives up as soon as the running difference
// rules that out.
std::optional<double> template_score(const TemplateScoring& ctx, uint32_t x, uint32_t y, double threshold);

// The best position of the template in the haystack scoring at least the
// threshold, or none. Throws an Error for a threshold outside (0, 1], an
// empty template or a completely transparent one.
std::optional<TemplateMatch> match_template(const RgbaImage& haystack, const RgbaImage& templ, double threshold);

// Thrown by a search whose `stopped` answered true.
struct MatchStopped {};

// The same search, asking `stopped` before each row of positions (and each
// coarse candidate) it scores: a search of a large screenshot takes
// seconds, and the wait it serves may end meanwhile. Throws MatchStopped
// once `stopped` answers true. `stopped` is called on the searching thread.
std::optional<TemplateMatch> match_template(const RgbaImage& haystack, const RgbaImage& templ, double threshold,
                                            const std::function<bool()>& stopped);

}  // namespace mendrel::runner
