#include "platform/simulated_desktop/screen_painter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace mendrel::platform::desktop {

namespace {

constexpr uint32_t kDesktopColor = 0x1F4E79;
constexpr int32_t kTitleBar = 24;

// The painter of one scene: records the fills and glyphs that touch its
// area, in order.
struct Painter {
    SimRect area;
    std::vector<PaintOp>& ops;
    void fill(const SimRect& r, uint32_t rgb) {
        const SimRect c = intersect(r, area);
        if (c.width <= 0 || c.height <= 0) return;
        ops.push_back({c, rgb, 0});
    }
    void frame(const SimRect& r, uint32_t rgb) {
        fill({r.x, r.y, r.width, 1}, rgb);
        fill({r.x, r.y + r.height - 1, r.width, 1}, rgb);
        fill({r.x, r.y, 1, r.height}, rgb);
        fill({r.x + r.width - 1, r.y, 1, r.height}, rgb);
    }
    void glyph(int32_t x, int32_t y, unsigned char ch, uint32_t rgb) {
        if (ch == ' ') return;
        const SimRect cell{x, y, kGlyphWidth, kGlyphHeight};
        if (!overlaps(cell, area)) return;
        ops.push_back({cell, rgb, ch});
    }
};

// The text of a control as painted; none for a control without text.
std::optional<std::string> painted_text(const SimControl& c) {
    if (c.role == "edit" || c.role == "document" || c.role == "combobox") {
        if (!c.value) return c.name.empty() ? std::nullopt : std::optional(c.name);
        if (c.password) return std::string(c.value->size(), '*');
        return c.value->empty() ? std::nullopt : c.value;
    }
    if (c.name.empty()) return std::nullopt;
    return c.name;
}

uint32_t control_color(const SimControl& c) {
    if (c.role == "edit" || c.role == "list" || c.role == "document" || c.role == "table" || c.role == "combobox")
        return 0xFFFFFF;
    if (c.role == "button") return c.enabled ? 0xDDDDDD : 0xBBBBBB;
    if (c.selected.value_or(false)) return 0x99C9FF;
    return 0xF0F0F0;
}

struct PaintedRun {
    size_t window_index;  // z position, 0 = front
    std::string text;
    int32_t x, y;
};

void paint_control(Painter& p, std::vector<PaintedRun>& runs, size_t z, const SimControl& c, int32_t ox,
                   int32_t oy) {
    if (c.offscreen || c.virtualized || c.bounds.width <= 0 || c.bounds.height <= 0) return;
    const SimRect r{ox + c.bounds.x, oy + c.bounds.y, c.bounds.width, c.bounds.height};
    if (c.role != "text" && c.role != "pane" && c.role != "group" && c.role != "custom") {
        p.fill(r, control_color(c));
        p.frame(r, 0x7A7A7A);
    }
    if (auto text = painted_text(c)) {
        const int32_t tx = r.x + 4, ty = r.y + std::max(0, (r.height - kGlyphHeight) / 2);
        for (size_t i = 0; i < text->size(); ++i)
            p.glyph(tx + int32_t(i) * kGlyphWidth, ty, static_cast<unsigned char>((*text)[i]),
                    c.enabled ? 0x000000 : 0x808080);
        runs.push_back({z, *text, tx, ty});
    }
    for (const auto& child : c.children) paint_control(p, runs, z, child, ox, oy);
}

// The runs as visible: a glyph counts when its cell lies on the screen,
// inside its own window and inside the capture, and no window in front
// touches it.
void visible_runs(const std::vector<PaintedRun>& painted, const std::vector<SimWindow>& windows,
                  const std::vector<SimRect>& shown, const SimRect& screen_rect, const SimRect& cap_rect,
                  std::vector<TextRun>& out) {
    for (const auto& run : painted) {
        const SimRect& own = windows[run.window_index].spec.bounds;
        std::string piece;
        int32_t piece_x = 0;
        auto flush = [&] {
            if (!piece.empty())
                out.push_back({piece, {piece_x, run.y, int32_t(piece.size()) * kGlyphWidth, kGlyphHeight}});
            piece.clear();
        };
        for (size_t k = 0; k < run.text.size(); ++k) {
            const SimRect cell{run.x + int32_t(k) * kGlyphWidth, run.y, kGlyphWidth, kGlyphHeight};
            bool visible = inside(cell, own) && inside(cell, screen_rect) && inside(cell, cap_rect);
            for (size_t f = 0; visible && f < run.window_index; ++f)
                if (overlaps(cell, shown[f])) visible = false;
            if (!visible) {
                flush();
                continue;
            }
            if (piece.empty()) piece_x = cell.x;
            piece += run.text[k];
        }
        flush();
    }
}

// The scene of `area`: the screen's background (black off the screen),
// then the windows from the back. Whatever lies behind a window that covers
// the whole area is never seen and not painted.
void paint_scene(Painter& p, const SimRect& screen_rect, const std::vector<SimWindow>& windows,
                 std::vector<PaintedRun>& painted) {
    size_t back = windows.size();
    for (size_t i = 0; i < windows.size(); ++i)
        if (!windows[i].spec.minimized && inside(p.area, windows[i].spec.bounds)) {
            back = i + 1;
            break;
        }
    if (back == windows.size()) {
        if (!inside(p.area, screen_rect)) p.fill(p.area, 0);
        p.fill(screen_rect, kDesktopColor);
    }
    for (size_t i = back; i-- > 0;) {
        const SimWindow& w = windows[i];
        if (w.spec.minimized) continue;
        const SimRect& b = w.spec.bounds;
        p.fill(b, w.spec.color);
        p.fill({b.x, b.y, b.width, std::min(kTitleBar, b.height)}, 0xFFFFFF);
        p.frame(b, 0x404040);
        for (size_t k = 0; k < w.spec.title.size(); ++k)
            p.glyph(b.x + 8 + int32_t(k) * kGlyphWidth, b.y + 6, static_cast<unsigned char>(w.spec.title[k]), 0);
        if (!w.spec.title.empty()) painted.push_back({i, w.spec.title, b.x + 8, b.y + 6});
        for (const auto& c : w.spec.controls) paint_control(p, painted, i, c, b.x, b.y);
    }
}

void put_number(std::string& key, int64_t n) { key.append(reinterpret_cast<const char*>(&n), sizeof n); }
void put_text(std::string& key, const std::string& t) {
    put_number(key, int64_t(t.size()));
    key += t;
}
void put_rect(std::string& key, const SimRect& r) {
    put_number(key, r.x);
    put_number(key, r.y);
    put_number(key, r.width);
    put_number(key, r.height);
}

// Everything the painter reads of a control.
void put_control(std::string& key, const SimControl& c) {
    put_text(key, c.role);
    put_text(key, c.name);
    put_number(key, c.value ? 1 : 0);
    if (c.value) put_text(key, *c.value);
    put_number(key, (c.password ? 1 : 0) | (c.enabled ? 2 : 0) | (c.offscreen ? 4 : 0) |
                        (c.selected ? (*c.selected ? 8 : 16) : 0) | (c.virtualized ? 32 : 0));
    put_rect(key, c.bounds);
    put_number(key, int64_t(c.children.size()));
    for (const auto& child : c.children) put_control(key, child);
}

}  // namespace

std::string ScreenPainter::scene_key(const SimRect& screen_rect, const std::vector<SimWindow>& windows) const {
    std::string key;
    // About as long as the last one: grown once, not step by step.
    key.reserve(cache_.scene.size() + 256);
    put_rect(key, screen_rect);
    put_number(key, int64_t(windows.size()));
    for (const auto& w : windows) {
        put_number(key, w.spec.minimized ? 1 : 0);
        if (w.spec.minimized) continue;
        put_rect(key, w.spec.bounds);
        put_number(key, w.spec.color);
        put_text(key, w.spec.title);
        put_number(key, int64_t(w.spec.controls.size()));
        for (const auto& c : w.spec.controls) put_control(key, c);
    }
    return key;
}

const ScreenPainter::ScreenCache& ScreenPainter::painted_screen(const SimRect& screen_rect,
                                                                const std::vector<SimWindow>& windows) {
    std::string key = scene_key(screen_rect, windows);
    if (cache_.picture && key == cache_.scene) return cache_;
    const SimRect area{screen_rect.x, screen_rect.y, std::max(screen_rect.width, 0), std::max(screen_rect.height, 0)};
    std::vector<PaintOp> ops = std::move(cache_.spare_ops);
    ops.clear();
    Painter p{area, ops};
    std::vector<PaintedRun> painted;
    paint_scene(p, screen_rect, windows, painted);
    std::vector<SimRect> shown;  // front first, index = z
    for (const auto& w : windows) shown.push_back(w.spec.minimized ? SimRect{} : w.spec.bounds);
    cache_.runs.clear();
    visible_runs(painted, windows, shown, screen_rect, screen_rect, cache_.runs);
    // The last picture serves again when no capture holds it, with the
    // storage of its pixels, its shrink and its list.
    if (cache_.picture && cache_.picture.use_count() == 1) {
        cache_.picture->repaint(area, ops);
        cache_.spare_ops = std::move(ops);
    } else {
        cache_.picture = std::make_shared<ScreenPicture>(area, std::move(ops));
    }
    cache_.scene = std::move(key);
    return cache_;
}

Capture ScreenPainter::capture(const SimRect& screen_rect, const std::vector<SimWindow>& windows,
                               const SimRect& area) {
    Capture cap;
    cap.width = uint32_t(std::max(area.width, 0));
    cap.height = uint32_t(std::max(area.height, 0));
    cap.left = area.x;
    cap.top = area.y;
    const SimRect cap_rect{cap.left, cap.top, int32_t(cap.width), int32_t(cap.height)};
    if (cap.width > 0 && cap.height > 0 && inside(cap_rect, screen_rect)) {
        // Within the screen: a piece of the painted screen.
        const ScreenCache& screen_now = painted_screen(screen_rect, windows);
        if (cap_rect == screen_rect) {
            cap.shared = screen_now.picture;
            cap.runs = screen_now.runs;
            return cap;
        }
        const size_t row_bytes = size_t(cap.width) * 4, screen_row = size_t(screen_rect.width) * 4;
        cap.pixels.resize(row_bytes * cap.height);
        const uint8_t* from = screen_now.picture->pixels().data() + size_t(cap.top - screen_rect.y) * screen_row +
                              size_t(cap.left - screen_rect.x) * 4;
        for (uint32_t y = 0; y < cap.height; ++y)
            std::memcpy(cap.pixels.data() + y * row_bytes, from + y * screen_row, row_bytes);
        // The screen's runs, cut to the capture: a glyph counts when its cell
        // lies inside the capture.
        for (const auto& run : screen_now.runs) {
            std::string piece;
            int32_t piece_x = 0;
            auto flush = [&] {
                if (!piece.empty())
                    cap.runs.push_back({piece, {piece_x, run.box.y, int32_t(piece.size()) * kGlyphWidth, kGlyphHeight}});
                piece.clear();
            };
            for (size_t k = 0; k < run.text.size(); ++k) {
                const SimRect cell{run.box.x + int32_t(k) * kGlyphWidth, run.box.y, kGlyphWidth, kGlyphHeight};
                if (!inside(cell, cap_rect)) {
                    flush();
                    continue;
                }
                if (piece.empty()) piece_x = cell.x;
                piece += run.text[k];
            }
            flush();
        }
        return cap;
    }
    // Every pixel of the area is painted, opaque: the screen's background
    // first (black off the screen), then the windows from the back.
    std::vector<PaintOp> ops;
    Painter p{cap_rect, ops};
    std::vector<PaintedRun> painted;
    paint_scene(p, screen_rect, windows, painted);
    cap.pixels.resize(size_t(cap.width) * cap.height * 4);
    paint_ops(ops, cap_rect, cap.pixels.data());
    std::vector<SimRect> shown;  // front first, index = z
    for (const auto& w : windows) shown.push_back(w.spec.minimized ? SimRect{} : w.spec.bounds);
    visible_runs(painted, windows, shown, screen_rect, cap_rect, cap.runs);
    return cap;
}

}  // namespace mendrel::platform::desktop
