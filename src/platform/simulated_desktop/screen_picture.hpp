#pragma once
// The screen as painted: the fills and glyphs of a scene, the pixels they
// make, a fast shrink of them, and a capture of a screen area with the text
// runs that were painted into it.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/simulated_desktop/description.hpp"

namespace mendrel::platform::desktop {

// Rectangle arithmetic of painting, in 64 bits where an edge could
// overflow.
inline bool overlaps(const SimRect& a, const SimRect& b) {
    return int64_t(a.x) < int64_t(b.x) + b.width && int64_t(b.x) < int64_t(a.x) + a.width &&
           int64_t(a.y) < int64_t(b.y) + b.height && int64_t(b.y) < int64_t(a.y) + a.height;
}

inline bool inside(const SimRect& inner, const SimRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           int64_t(inner.x) + inner.width <= int64_t(outer.x) + outer.width &&
           int64_t(inner.y) + inner.height <= int64_t(outer.y) + outer.height;
}

inline SimRect intersect(const SimRect& a, const SimRect& b) {
    const int64_t l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const int64_t r = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t btm = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    if (r <= l || btm <= t) return {int32_t(l), int32_t(t), 0, 0};
    return {int32_t(l), int32_t(t), int32_t(r - l), int32_t(btm - t)};
}

// One run of text as painted: its text and the box of its glyphs, in screen
// pixels, cut where windows in front cover it.
struct TextRun {
    std::string text;
    SimRect box;
};

// One fill or glyph of a painted scene, in screen pixels.
struct PaintOp {
    SimRect rect;        // the filled rectangle; a glyph's cell
    uint32_t rgb = 0;    // 0xRRGGBB
    uint8_t glyph = 0;   // the character of a glyph; 0 for a fill
};

// The screen as painted at one moment: what was painted, in order, and the
// pixels, made only when asked for. Like the desktop it comes from, it is
// used by one thread at a time.
class ScreenPicture {
public:
    ScreenPicture(SimRect area, std::vector<PaintOp> ops) : area_(area), ops_(std::move(ops)) {}
    // Makes this picture, which no one else holds any more, the picture of
    // `area` painted by `ops`, keeping the storage of its pixels and shrink
    // (frames of a changing screen come one after another); `ops` gets the
    // storage of the old list, emptied.
    void repaint(SimRect area, std::vector<PaintOp>& ops);
    const SimRect& area() const { return area_; }
    // Blue, green, red, alpha bytes, rows top to bottom, painted on first use.
    const std::vector<uint8_t>& pixels() const;
    // The picture shrunk by the area-average scaler to width x height: the
    // bytes scale_area_average gives for pixels(). Made a band of rows at a
    // time straight from the scene while the full-size pixels were never
    // asked for, and kept for the next ask of the same size.
    // `rows_made`, when given, gets the rows as they are made (the pointer
    // to the first, and how many), top to bottom.
    using RowsMade = std::function<void(const uint8_t* rows, uint32_t count)>;
    const std::vector<uint8_t>& shrunk(uint32_t width, uint32_t height, const RowsMade& rows_made = nullptr) const;

private:
    void shrink_scene(uint32_t width, uint32_t height, const RowsMade& rows_made) const;

    SimRect area_;
    std::vector<PaintOp> ops_;
    mutable std::vector<uint8_t> pixels_;
    mutable bool painted_ = false;
    mutable std::vector<uint8_t> shrunk_;
    mutable uint32_t shrunk_width_ = 0, shrunk_height_ = 0;
};

// Plays `ops` into a raster of blue, green, red, alpha bytes whose first
// pixel is the top left one of `area`, rows `area.width` pixels long,
// clipping each op to `area`.
void paint_ops(const std::vector<PaintOp>& ops, const SimRect& area, uint8_t* pixels);

// A copy of a screen area: blue, green, red, alpha bytes, rows top to bottom.
// A capture of the whole screen shares the screen's picture instead of
// holding a copy; `data()` is the first pixel either way.
struct Capture {
    std::vector<uint8_t> pixels;
    std::shared_ptr<const ScreenPicture> shared;
    const uint8_t* data() const { return shared ? shared->pixels().data() : pixels.data(); }
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t left = 0;
    int32_t top = 0;
    std::vector<TextRun> runs;  // screen pixels
};

// The glyph cell of the built-in font at scale 1.
inline constexpr int32_t kGlyphWidth = 7;
inline constexpr int32_t kGlyphHeight = 12;

}  // namespace mendrel::platform::desktop
