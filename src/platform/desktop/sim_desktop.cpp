/*
 * Simulates a desktop from a description file: programs are real child processes, while windows,
 * controls, pictures and input state live in memory. refresh reloads a changed description, drops
 * the windows of ended programs and reads new lines of the events file. send_input turns mouse and
 * key records into changes of the windows in windows_, which is kept front first and serves both
 * hit testing and painting. Captures record the scene as paint operations, cached under a key of
 * what the painter reads, and ScreenPicture makes pixels or a shrunken picture from them on
 * demand.
 */
#include "platform/desktop/sim_desktop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/error.hpp"
#include "core/json.hpp"
#include "platform/fs.hpp"
#include "platform/picture.hpp"
#include "platform/processes.hpp"

namespace mendrel::platform::desktop {

namespace {

constexpr uint32_t kDesktopColor = 0x1F4E79;
constexpr int32_t kTitleBar = 24;

// Rectangles are half open: cells {0, 0, 7, 12} and {7, 0, 7, 12} share an edge but do not
// overlap. The sums are taken in 64 bits, since x + width may pass the range of int32_t.
bool overlaps(const SimRect& a, const SimRect& b) {
    return int64_t(a.x) < int64_t(b.x) + b.width && int64_t(b.x) < int64_t(a.x) + a.width &&
           int64_t(a.y) < int64_t(b.y) + b.height && int64_t(b.y) < int64_t(a.y) + a.height;
}

// Edges may coincide, so a rectangle is inside itself; capture and paint_scene rely on that for
// areas as large as the screen or a window.
bool inside(const SimRect& inner, const SimRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           int64_t(inner.x) + inner.width <= int64_t(outer.x) + outer.width &&
           int64_t(inner.y) + inner.height <= int64_t(outer.y) + outer.height;
}

// Rectangles that do not meet give zero width and height, which callers test for before painting.
// {0, 0, 10, 10} and {6, 4, 10, 10} give {6, 4, 4, 6}.
SimRect intersect(const SimRect& a, const SimRect& b) {
    const int64_t l = std::max(a.x, b.x), t = std::max(a.y, b.y);
    const int64_t r = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    const int64_t btm = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    if (r <= l || btm <= t) return {int32_t(l), int32_t(t), 0, 0};
    return {int32_t(l), int32_t(t), int32_t(r - l), int32_t(btm - t)};
}

// The painter of one scene: records the fills and glyphs that touch its
// area, in order.
struct Painter {
    SimRect area;
    // Owned by the caller. The order is the painting order, so a later operation covers an earlier
    // one and the list must not be reordered.
    std::vector<PaintOp>& ops;
    void fill(const SimRect& r, uint32_t rgb) {
        const SimRect c = intersect(r, area);
        if (c.width <= 0 || c.height <= 0) return;
        // The 0 in place of a character marks the operation as a fill; Raster::play and
        // shrink_scene tell fills from glyphs by it.
        ops.push_back({c, rgb, 0});
    }
    // The outline is one pixel wide and lies within r: its last row is y + height - 1 and its last
    // column x + width - 1.
    void frame(const SimRect& r, uint32_t rgb) {
        fill({r.x, r.y, r.width, 1}, rgb);
        fill({r.x, r.y + r.height - 1, r.width, 1}, rgb);
        fill({r.x, r.y, 1, r.height}, rgb);
        fill({r.x + r.width - 1, r.y, 1, r.height}, rgb);
    }
    void glyph(int32_t x, int32_t y, unsigned char ch, uint32_t rgb) {
        if (ch == ' ') return;
        const SimRect cell{x, y, kGlyphWidth, kGlyphHeight};
        // A glyph that touches the area is recorded with its whole cell, unlike a fill, which is
        // clipped here. The pattern is placed from the cell's corner, so Raster::glyph has to know
        // the uncut cell and clips pixel by pixel.
        if (!overlaps(cell, area)) return;
        ops.push_back({cell, rgb, ch});
    }
};

// The 5x8 pattern of a character in the built-in font: bit gy * 5 + gx
// marks the pixel (gx, gy).
uint64_t glyph_bits(unsigned char ch) {
    // The pattern is computed from the code alone, so it does not look like the letter, but the
    // same character gives the same pixels in every picture. Only the low 40 bits are drawn; the
    // bits forced below are 0 and 39, the pattern's top left and bottom right pixels.
    uint64_t bits = (uint64_t(ch) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(ch) << 17);
    return bits | 0x8000000001ull;  // every glyph leaves a mark
}

#if defined(__SSE2__)
// For each pattern of four pixels, the pixels it marks as all-ones lanes.
const std::array<__m128i, 16> kGlyphMasks = [] {
    // _mm_set_epi32 takes the highest lane first, so bit 0 of the pattern ends up in lane 0, the
    // leftmost pixel in memory. Pattern 5 marks the pixels 0 and 2.
    std::array<__m128i, 16> masks{};
    for (int p = 0; p < 16; ++p)
        masks[p] = _mm_set_epi32(p & 8 ? -1 : 0, p & 4 ? -1 : 0, p & 2 ? -1 : 0, p & 1 ? -1 : 0);
    return masks;
}();
#endif

// The four bytes of an opaque pixel of colour 0xRRGGBB, as laid out in a
// raster: blue, green, red, alpha.
uint32_t bgra_of(uint32_t rgb) {
    // Put together as bytes and copied, so that the order in memory does not depend on the
    // processor's byte order: 0x1F4E79 becomes the bytes 79 4E 1F FF.
    const uint8_t px[4] = {uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16), 255};
    uint32_t bgra;
    std::memcpy(&bgra, px, 4);
    return bgra;
}

// `count` pixels of one colour from `at` on: plain stores, vector-wide
// where the processor allows (a screen's fills write every pixel at least
// once).
#if defined(__x86_64__)
__attribute__((target("avx2"))) size_t fill_pixels_avx2(uint8_t* at, size_t count, uint32_t bgra) {
    const __m256i v = _mm256_set1_epi32(int32_t(bgra));
    size_t i = 0;
    // Writes whole groups of eight and returns how many pixels that was; the caller has to paint
    // the remainder. Unaligned stores are used because a fill may start at any pixel of a row.
    for (; i + 8 <= count; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + i * 4), v);
    return i;
}

// fill_pixels_avx2 is compiled for AVX2 whatever the rest of the program targets, so it may be
// called only when this is true; elsewhere its instructions would fault. The answer cannot change
// while the process runs and is looked up once.
bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// Each stage takes over where the one before stopped. With AVX2, 21 pixels are written as 16 by
// the wide stores, 4 by one SSE store and the last by memcpy; a count of 0 writes nothing.
void fill_pixels(uint8_t* at, size_t count, uint32_t bgra) {
    size_t i = 0;
#if defined(__x86_64__)
    if (have_avx2()) i = fill_pixels_avx2(at, count, bgra);
#endif
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(int32_t(bgra));
    for (; i + 4 <= count; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i * 4), v);
#endif
    for (; i < count; ++i) std::memcpy(at + i * 4, &bgra, 4);
}

// Plays recorded fills and glyphs into a BGRA raster whose first pixel is
// the top left one of the screen rectangle `area`, rows `stride` bytes
// apart, clipping each to `area`. With `rows`, fills skip the rows of the
// area whose flag is 0 (rows that are never read).
struct Raster {
    // Borrowed: the buffer must hold a row of `stride` bytes for each row of `area` and outlive
    // the raster.
    uint8_t* pixels;
    SimRect area;
    size_t stride;
    // One flag per row, counted from the area's top; null paints every row. Glyphs are drawn
    // whatever the flags say, so shrink_scene flags the rows of their patterns itself.
    const uint8_t* rows = nullptr;
    Raster(uint8_t* pixels, SimRect area) : pixels(pixels), area(area), stride(size_t(std::max(area.width, 0)) * 4) {}
    Raster(uint8_t* pixels, SimRect area, size_t stride, const uint8_t* rows)
        : pixels(pixels), area(area), stride(stride), rows(rows) {}
    void fill(const SimRect& r, uint32_t rgb) {
        const SimRect c = intersect(r, area);
        if (c.width <= 0 || c.height <= 0) return;
        const uint32_t bgra = bgra_of(rgb);
        const size_t first_row = size_t(c.y - area.y);
        uint8_t* first = pixels + first_row * stride + size_t(c.x - area.x) * 4;
        for (int32_t y = 0; y < c.height; ++y)
            if (!rows || rows[first_row + size_t(y)]) fill_pixels(first + size_t(y) * stride, size_t(c.width), bgra);
    }
    // The built-in bitmap font: a 5x8 pattern per character inside the
    // 7x12 cell, taken from the character's code.
    void glyph(int32_t x, int32_t y, unsigned char ch, uint32_t rgb) {
        // The pattern sits one pixel right and two down from the cell's corner: it covers the
        // columns x + 1 to x + 5 and the rows y + 2 to y + 9. The background is left as it is.
        const uint64_t bits = glyph_bits(ch);
        const uint32_t ink = bgra_of(rgb);
        // The part of the pattern that lies in the area, as half-open ranges. With area.y 0 and y
        // -4 the pattern starts at row -2, so top is 2 and its first two rows are skipped; a
        // pattern wholly outside gives an empty range.
        const int32_t top = std::max(0, area.y - (y + 2)), bottom = std::min(8, area.y + area.height - (y + 2));
        const int32_t left = std::max(0, area.x - (x + 1)), right = std::min(5, area.x + area.width - (x + 1));
#if defined(__SSE2__)
        // The vector path loads and stores four pixels at a time, so it is taken only when all
        // five columns lie in the area. Otherwise it would touch pixels beyond the row's edge.
        if (left == 0 && right == 5) {
            // Whole rows of the pattern: four pixels blended in one register,
            // then the fifth.
            const __m128i colour = _mm_set1_epi32(int32_t(ink));
            uint8_t* row = pixels + int64_t(y + 2 + top - area.y) * int64_t(stride) + int64_t(x + 1 - area.x) * 4;
            for (int32_t gy = top; gy < bottom; ++gy, row += stride) {
                const auto pattern = uint32_t(bits >> (gy * 5)) & 31;
                if (!pattern) continue;
                const __m128i mask = kGlyphMasks[pattern & 15];
                const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
                // Marked lanes take the ink and the others get their old pixel back, so what was
                // painted under the glyph shows between its marks.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row),
                                 _mm_or_si128(_mm_and_si128(mask, colour), _mm_andnot_si128(mask, old)));
                if (pattern & 16) std::memcpy(row + 16, &ink, 4);
            }
            return;
        }
#endif
        // Pixel by pixel, for glyphs cut by the left or right edge and for builds without SSE2.
        for (int32_t gy = top; gy < bottom; ++gy)
            for (int32_t gx = left; gx < right; ++gx)
                if (bits >> (gy * 5 + gx) & 1)
                    std::memcpy(pixels + int64_t(y + 2 + gy - area.y) * int64_t(stride) + int64_t(x + 1 + gx - area.x) * 4,
                                &ink, 4);
    }
    void play(const PaintOp& op) {
        if (op.glyph) glyph(op.rect.x, op.rect.y, op.glyph, op.rgb);
        else fill(op.rect, op.rgb);
    }
};

// The text of a control as painted; none for a control without text.
std::optional<std::string> painted_text(const SimControl& c) {
    // For these roles no value at all falls back to the name, while an empty value paints nothing:
    // the two cases differ, and put_control keeps them apart in the scene's key.
    if (c.role == "edit" || c.role == "document" || c.role == "combobox") {
        if (!c.value) return c.name.empty() ? std::nullopt : std::optional(c.name);
        // One star per byte of the value, so the characters of a password reach neither the
        // picture nor the text runs.
        if (c.password) return std::string(c.value->size(), '*');
        return c.value->empty() ? std::nullopt : c.value;
    }
    if (c.name.empty()) return std::nullopt;
    return c.name;
}

uint32_t control_color(const SimControl& c) {
    // The role is tested before the selection: a selected item without one of these roles turns
    // blue, while a selected list or button keeps its own colour.
    if (c.role == "edit" || c.role == "list" || c.role == "document" || c.role == "table" || c.role == "combobox")
        return 0xFFFFFF;
    if (c.role == "button") return c.enabled ? 0xDDDDDD : 0xBBBBBB;
    if (c.selected.value_or(false)) return 0x99C9FF;
    return 0xF0F0F0;
}

// Text as painted, before anything in front of it is considered; visible_runs later cuts it into
// the pieces that can be seen.
struct PaintedRun {
    size_t window_index;  // z position, 0 = front
    std::string text;
    int32_t x, y;
};

void paint_control(Painter& p, std::vector<PaintedRun>& runs, size_t z, const SimControl& c, int32_t ox,
                   int32_t oy) {
    // Returning here drops the children as well, even those that are not marked as hidden and have
    // bounds of their own.
    if (c.offscreen || c.virtualized || c.bounds.width <= 0 || c.bounds.height <= 0) return;
    const SimRect r{ox + c.bounds.x, oy + c.bounds.y, c.bounds.width, c.bounds.height};
    // The roles named here have no background or outline, so what lies beneath them shows around
    // their text.
    if (c.role != "text" && c.role != "pane" && c.role != "group" && c.role != "custom") {
        p.fill(r, control_color(c));
        p.frame(r, 0x7A7A7A);
    }
    if (auto text = painted_text(c)) {
        // Text starts 4 pixels in and is centred vertically: with a glyph height of 12, a control
        // 20 high has it 4 pixels down. In a lower control it starts at the top and runs past the
        // bottom.
        const int32_t tx = r.x + 4, ty = r.y + std::max(0, (r.height - kGlyphHeight) / 2);
        // One cell per byte, not per character; visible_runs uses the same measure when it works
        // out cells from the run's start.
        for (size_t i = 0; i < text->size(); ++i)
            p.glyph(tx + int32_t(i) * kGlyphWidth, ty, static_cast<unsigned char>((*text)[i]),
                    c.enabled ? 0x000000 : 0x808080);
        runs.push_back({z, *text, tx, ty});
    }
    // Children get the window's origin and not the parent's: the bounds of every control count
    // from its window, at whatever depth it lies.
    for (const auto& child : c.children) paint_control(p, runs, z, child, ox, oy);
}

// Follows child indices from the top: {2, 0} is the first child of the third control. An index
// past the end gives null, and so does an empty path, which stands for the window itself.
const SimControl* walk(const std::vector<SimControl>& list, const std::vector<uint32_t>& path) {
    const std::vector<SimControl>* level = &list;
    const SimControl* found = nullptr;
    for (uint32_t i : path) {
        if (i >= level->size()) return nullptr;
        found = &(*level)[i];
        level = &found->children;
    }
    return found;
}

// Visits controls in the order they are painted and overwrites `best` at each hit, so the last one
// found wins: a child over its parent and a later sibling over an earlier one. `path` is shared by
// the recursion and holds the indices down to the current control.
void deepest_at(const std::vector<SimControl>& list, int32_t x, int32_t y, std::vector<uint32_t>& path,
                std::optional<std::vector<uint32_t>>& best) {
    for (uint32_t i = 0; i < list.size(); ++i) {
        const SimControl& c = list[i];
        if (c.offscreen || c.virtualized) continue;
        path.push_back(i);
        // The children are searched whether or not their parent contains the point, because they
        // may lie outside its bounds.
        if (c.bounds.contains(x, y)) best = path;
        // A dropdown's items lie outside its box, and show only while it
        // is open.
        const bool closed_dropdown = c.role == "combobox" && c.expanded && !*c.expanded;
        if (!closed_dropdown) deepest_at(c.children, x, y, path, best);
        path.pop_back();
    }
}

// A missing file counts as empty, so an events file created after the start is read from its first
// byte.
uintmax_t file_size_or_zero(const std::filesystem::path& p) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : n;
}

}  // namespace

SimDesktop::SimDesktop(std::filesystem::path path) : path_(std::move(path)), session_(own_session()) {
    try {
        description_ = load_description(path_);
    } catch (const Error& e) {
        throw Error(path_.string() + ": " + e.display());
    }
    // Working copies: input and events change these while description_ keeps what the file said. A
    // reload replaces them, and with them what was changed since.
    sap_ = description_.sap;
    input_ = description_.input;
    std::error_code ec;
    stamp_ = std::filesystem::last_write_time(path_, ec);
    size_ = file_size_or_zero(path_);
    // Events written before the worker started are history.
    events_offset_ = file_size_or_zero(path_.string() + ".events");
}

SimDesktop::~SimDesktop() = default;

bool SimDesktop::input_desktop_default() const {
    std::string name = description_.input_desktop;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name == "default";
}

void SimDesktop::refresh() {
    // The steps run in a fixed order: the description first, because it names the programs to
    // follow, then ended programs, and the events last, so that they open windows for programs
    // still alive. Open windows hold their own copy of their specification, so a reload shows in
    // windows opened afterwards.
    std::error_code ec;
    const auto stamp = std::filesystem::last_write_time(path_, ec);
    // The size is compared beside the time because two writes may fall within one step of the file
    // system's clock.
    const auto size = file_size_or_zero(path_);
    if (ec) {
        // The flag keeps a desktop whose file is gone from being loaded again at every refresh.
        // Clearing the stamp and size lets the file count as changed when it comes back.
        if (description_.described) {
            description_ = load_description(path_);  // gone: the empty desktop
            sap_ = description_.sap;
            input_ = description_.input;
            stamp_ = {};
            size_ = 0;
        }
    } else if (stamp != stamp_ || size != size_) {
        try {
            description_ = load_description(path_);
            sap_ = description_.sap;
            input_ = description_.input;
            // Recorded after the load has succeeded; a file caught half-written throws before this
            // and is tried again at the next refresh.
            stamp_ = stamp;
            size_ = size;
        } catch (const Error&) {
            // a half-written description: keep the last good one
        }
    }
    drop_dead();
    if (follow_session_) follow_session();
    read_events();
}

void SimDesktop::follow_session() {
    // Adopts processes of the session that run a described program but were not started by
    // start_program, and drops the windows of adopted ones that have gone.
    std::vector<pid_t> running;
    for (const auto& p : list_session_processes(session_)) {
        if (!p.path || !description_.programs.count(*p.path)) continue;
        const pid_t pid = pid_t(p.pid);
        // Programs started here already got their windows from start_program; taking them up again
        // would double those.
        if (program_of(pid)) continue;
        running.push_back(pid);
        // Windows are added when a process is first seen. One that is closed later does not
        // return, because the process stays in followed_ while it runs.
        if (std::find(followed_.begin(), followed_.end(), pid) == followed_.end())
            add_windows(pid, *p.path, true, std::nullopt);
    }
    for (pid_t gone : followed_)
        if (std::find(running.begin(), running.end(), gone) == running.end())
            std::erase_if(windows_, [&](const SimWindow& w) { return w.pid == gone; });
    // Replaced after both loops, which need the former list to tell new processes from known ones
    // and to find those that ended.
    followed_ = std::move(running);
    if (focus_ && !window(focus_->window)) focus_.reset();
    if (foreground_ && !window(*foreground_)) foreground_.reset();
}

void SimDesktop::drop_dead() {
    for (auto it = programs_.begin(); it != programs_.end();) {
        if (!process_running((*it)->process)) {
            // Read before the erase, which destroys the Program that holds it.
            const pid_t pid = (*it)->process.pid();
            std::erase_if(windows_, [&](const SimWindow& w) { return w.pid == pid; });
            it = programs_.erase(it);
        } else {
            ++it;
        }
    }
    // focus_ is only a handle and a path, so it has to be dropped when its window goes.
    // foreground_ may go stale here, as foreground() checks it at each call.
    if (focus_ && !window(focus_->window)) focus_.reset();
}

void SimDesktop::read_events() {
    const std::string events = path_.string() + ".events";
    std::ifstream in(events, std::ios::binary);
    if (!in) return;
    // The file is opened anew at each call and read from the first byte not yet taken, so writers
    // can simply append to it.
    in.seekg(std::streamoff(events_offset_));
    std::string line;
    while (std::getline(in, line)) {
        // getline meets the end of the file when the last line has no line break yet. The offset
        // stays before that line, so the next call reads it whole.
        if (in.eof()) break;  // a line still being written
        // Moved on before the line is parsed, so an unreadable line is passed over once and not
        // met again. The 1 is the line break: after "{}" at offset 0 the next line starts at 3.
        events_offset_ += line.size() + 1;
        try {
            const json::Json e = json::parse(line);
            if (!e.is_object()) continue;
            if (auto cb = e.find("clipboard"); cb != e.end() && cb->is_boolean()) input_.clipboard = cb->get<bool>();
            if (auto k = e.find("keys_down"); k != e.end() && k->is_array()) {
                // The array is the full set of held keys, not a change to it: an empty one
                // releases all, and entries that are not unsigned numbers are left out.
                std::vector<uint32_t> keys;
                for (const auto& v : *k)
                    if (v.is_number_unsigned()) keys.push_back(v.get<uint32_t>());
                input_.held = std::move(keys);
            }
            if (auto c = e.find("cursor"); c != e.end() && c->is_object())
                cursor_ = {c->value("x", 0), c->value("y", 0)};
            if (auto w = e.find("window"); w != e.end() && w->is_object()) {
                const std::string program = w->value("program", std::string());
                // Without a title, every window of the program opens, those not shown at the start
                // included; with one, those that bear it. Each instance started here gets its own,
                // while adopted processes get none.
                const std::optional<std::string> title =
                    w->contains("title") ? std::optional(w->value("title", std::string())) : std::nullopt;
                for (const auto& p : programs_)
                    if (p->path == program) add_windows(p->process.pid(), program, false, title);
            }
        } catch (const std::exception&) {
            // unreadable lines are ignored
        }
    }
}

void SimDesktop::add_windows(pid_t pid, const std::string& program, bool only_shown,
                             const std::optional<std::string>& title) {
    auto it = description_.programs.find(program);
    if (it == description_.programs.end()) return;
    std::vector<SimWindow> added;
    // Every window gets a copy of its specification, so that input can change the controls of one
    // instance without touching the description or another instance.
    for (const auto& spec : it->second.windows) {
        if (only_shown && !spec.shown) continue;
        if (title && spec.title != *title) continue;
        added.push_back({next_handle_, pid, program, spec});
        next_handle_ += 0x10;
    }
    // The newest window comes to the front; within a program the first
    // described window ends up in front.
    if (!added.empty()) foreground_ = added.front().handle;
    // Topmost windows go to the very front, the others in front of every
    // window that is not topmost.
    std::vector<SimWindow> topmost;
    for (auto& w : added)
        if (w.spec.topmost) topmost.push_back(w);
    std::erase_if(added, [](const SimWindow& w) { return w.spec.topmost; });
    // The topmost windows form one block at the front of windows_; this finds its end. Opening B
    // and topmost T2 over [T1, A] gives [T2, T1, B, A], with the first described of the two as
    // foreground.
    size_t at = 0;
    while (at < windows_.size() && windows_[at].spec.topmost) ++at;
    windows_.insert(windows_.begin() + long(at), added.begin(), added.end());
    windows_.insert(windows_.begin(), topmost.begin(), topmost.end());
}

pid_t SimDesktop::start_program(const std::string& program, const std::vector<std::string>& args,
                                const std::optional<std::string>& working_dir) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // Carries the child's errno back when it cannot start. The read below lasts until every write
    // end is closed, so the pipe has to close on exec for a program that does start.
    Pipe fail = make_pipe();
    // Child and parent both call setpgid, so the child leads its own process group whichever of
    // them runs first.
    const pid_t pid = ::fork();
    if (pid < 0) throw Error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // A folder that cannot be entered is reported through the pipe just like a failed exec, so
        // the caller gets one kind of error for both.
        if (working_dir && ::chdir(working_dir->c_str()) != 0) {
            const int err = errno;
            (void)!::write(fail.write.get(), &err, sizeof err);
            ::_exit(127);
        }
        ::setenv("MENDREL_SIM_SESSION", std::to_string(session_).c_str(), 1);
        // execv wants a null-terminated array of mutable pointers; these point into argv, which
        // stays alive until the call.
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(program.c_str(), cargv.data());
        // Reached only when execv failed, as it does not return otherwise. _exit ends the child
        // without running the exit handlers and stream flushes it inherited from the parent.
        const int err = errno;
        (void)!::write(fail.write.get(), &err, sizeof err);
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    // The parent's own copy of the write end has to go before the read, or the read would never
    // see the end of the pipe.
    fail.write.reset();
    int err = 0;
    const ssize_t n = ::read(fail.read.get(), &err, sizeof err);
    // A whole int means the child gave up: it is reaped, so that no zombie stays behind, and its
    // errno becomes the message. Nothing read means that the program is running.
    if (n == sizeof err) {
        ::waitpid(pid, nullptr, 0);
        throw Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
    }
    auto p = std::make_unique<Program>();
    p->path = program;
    // The pidfd names this very process, even if its number is given to another one after it has
    // ended.
    p->process = ChildProcess(pid, UniqueFd(int(::syscall(SYS_pidfd_open, pid, 0))));
    programs_.push_back(std::move(p));
    add_windows(pid, program, true, std::nullopt);
    return pid;
}

bool SimDesktop::running(pid_t pid) const {
    for (const auto& p : programs_)
        if (p->process.pid() == pid) return process_running(p->process);
    // Knows the programs started here; any other process, an adopted one included, counts as not
    // running.
    return false;
}

void SimDesktop::end_program(pid_t pid) {
    for (auto it = programs_.begin(); it != programs_.end(); ++it) {
        if ((*it)->process.pid() != pid) continue;
        (*it)->process.terminate();
        programs_.erase(it);
        break;
    }
    // Outside the loop on purpose: an adopted process is not in programs_ and is not terminated,
    // but it loses its windows all the same.
    std::erase_if(windows_, [&](const SimWindow& w) { return w.pid == pid; });
    if (focus_ && !window(focus_->window)) focus_.reset();
}

const std::string* SimDesktop::program_of(pid_t pid) const {
    // The pointer leads into the Program entry and is good until that entry is erased; other
    // entries may come and go meanwhile, as each one is held by its own pointer.
    for (const auto& p : programs_)
        if (p->process.pid() == pid) return &p->path;
    return nullptr;
}

std::vector<const SimWindow*> SimDesktop::windows() const {
    // Front first. The pointers lead into windows_ and hold only until a window is opened, closed
    // or raised.
    std::vector<const SimWindow*> out;
    for (const auto& w : windows_) out.push_back(&w);
    return out;
}

const SimWindow* SimDesktop::window(WindowHandle handle) const {
    for (const auto& w : windows_)
        if (w.handle == handle) return &w;
    return nullptr;
}

SimWindow* SimDesktop::window(WindowHandle handle) {
    for (auto& w : windows_)
        if (w.handle == handle) return &w;
    return nullptr;
}

void SimDesktop::close_window(WindowHandle handle) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const SimWindow& w) { return w.handle == handle; });
    if (it == windows_.end() || it->spec.ignores_close) return;
    // Copied before the erase, as `it` is no longer valid afterwards.
    const pid_t pid = it->pid;
    windows_.erase(it);
    if (focus_ && focus_->window == handle) focus_.reset();
    // Minimized windows count as well: the program ends when nothing of it is left in windows_.
    const bool last = std::none_of(windows_.begin(), windows_.end(), [&](const SimWindow& w) { return w.pid == pid; });
    if (last) end_program(pid);
}

void SimDesktop::raise(WindowHandle handle) {
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const SimWindow& w) { return w.handle == handle; });
    if (it == windows_.end()) return;
    // Restored before foreground() is asked, because that function passes over minimized windows.
    it->spec.minimized = false;
    const auto front_now = foreground();
    const SimWindow* holder = front_now ? window(*front_now) : nullptr;
    // A window that keeps the foreground holds it against another one. The raised window still
    // moves forward below, so the front window and the foreground window may differ.
    if (!holder || holder->handle == handle || !holder->spec.keeps_foreground) foreground_ = handle;
    // Topmost windows stay in front of the others.
    auto front = windows_.begin();
    if (!it->spec.topmost)
        while (front != it && front->spec.topmost) ++front;
    // Moves the window to `front` and shifts those between back by one, keeping their order:
    // raising C in [T, A, B, C], with T topmost, gives [T, C, A, B].
    if (front < it) std::rotate(front, it, it + 1);
}

std::optional<WindowHandle> SimDesktop::foreground() const {
    // The noted window counts while it exists and is not minimized. Otherwise the frontmost
    // visible window takes its place, and there is none when all are minimized.
    if (foreground_)
        if (const SimWindow* w = window(*foreground_); w && !w->spec.minimized) return foreground_;
    for (const auto& w : windows_)
        if (!w.spec.minimized) return w.handle;
    return std::nullopt;
}

const SimControl* SimDesktop::control(const ControlRef& ref) const {
    const SimWindow* w = window(ref.window);
    return w ? walk(w->spec.controls, ref.path) : nullptr;
}

SimControl* SimDesktop::control(const ControlRef& ref) {
    // The const overload does the search; the cast is sound because the control belongs to this
    // object, which is not const here.
    return const_cast<SimControl*>(std::as_const(*this).control(ref));
}

std::optional<SimRect> SimDesktop::control_rect(const ControlRef& ref) const {
    const SimWindow* w = window(ref.window);
    const SimControl* c = control(ref);
    if (!w || !c) return std::nullopt;
    // From window to screen coordinates: a control at (10, 20) in a window at (100, 50) stands at
    // (110, 70).
    SimRect r = c->bounds;
    r.x += w->spec.bounds.x;
    r.y += w->spec.bounds.y;
    // The shift runs from 1 to 7 pixels and changes with each send_input call: 7 after six calls,
    // 1 after the seventh.
    if (description_.faults.moving && c->name == *description_.faults.moving) r.x += int32_t(input_calls_ % 7) + 1;
    return r;
}

std::optional<WindowHandle> SimDesktop::window_at(int32_t x, int32_t y) const {
    // windows_ is front first, so the first hit is the window seen at that point.
    for (const auto& w : windows_)
        if (!w.spec.minimized && w.spec.bounds.contains(x, y)) return w.handle;
    return std::nullopt;
}

std::optional<ControlRef> SimDesktop::control_at(int32_t x, int32_t y) const {
    auto handle = window_at(x, y);
    if (!handle) return std::nullopt;
    const SimWindow* w = window(*handle);
    std::vector<uint32_t> path;
    std::optional<std::vector<uint32_t>> best;
    // Controls are placed relative to their window, so the point is too: (130, 90) in a window at
    // (100, 50) is looked up as (30, 40).
    deepest_at(w->spec.controls, x - w->spec.bounds.x, y - w->spec.bounds.y, path, best);
    // An empty path means that the window was hit but none of its controls.
    if (!best) return ControlRef{*handle, {}};
    return ControlRef{*handle, *best};
}

void SimDesktop::focus(const ControlRef& ref) { focus_ = ref; }

void SimDesktop::invoke(const ControlRef& ref) {
    SimControl* c = control(ref);
    if (!c) return;
    // A copy, because opening a window below inserts into windows_ and may move the control that
    // holds the effect.
    const SimEffect effect = c->effect;
    if (effect.set_name) c->name = *effect.set_name;
    if (c->expanded) c->expanded = !*c->expanded;
    // Climbs from the control's parent upwards and flips the nearest combobox that has an open
    // state. From {3, 1} it tries {3} and then stops, as the empty path is no control.
    if (effect.toggle_dropdown)
        for (ControlRef up = ref; !up.path.empty();) {
            up.path.pop_back();
            SimControl* box = up.path.empty() ? nullptr : control(up);
            if (box && box->role == "combobox" && box->expanded) {
                box->expanded = !*box->expanded;
                break;
            }
        }
    if (effect.open_window) {
        if (const SimWindow* w = window(ref.window)) add_windows(w->pid, w->program, false, effect.open_window);
    }
    // Last, because closing may erase the window and even end its program, after which `c` points
    // nowhere.
    if (effect.close_window) close_window(ref.window);
}

namespace {

// The runs as visible: a glyph counts when its cell lies on the screen,
// inside its own window and inside the capture, and no window in front
// touches it.
void visible_runs(const std::vector<PaintedRun>& painted, const std::vector<SimWindow>& windows,
                  const std::vector<SimRect>& shown, const SimRect& screen_rect, const SimRect& cap_rect,
                  std::vector<TextRun>& out) {
    for (const auto& run : painted) {
        const SimRect& own = windows[run.window_index].spec.bounds;
        // Collects neighbouring visible characters. With the third cell of "Save" covered, the run
        // comes out as "Sa" and "e", each with its own box.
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
            // Windows with a lower index lie in front. Only whole windows are weighed: a control
            // painted over another's text in the same window does not hide that text here.
            for (size_t f = 0; visible && f < run.window_index; ++f)
                if (overlaps(cell, shown[f])) visible = false;
            if (!visible) {
                flush();
                continue;
            }
            if (piece.empty()) piece_x = cell.x;
            piece += run.text[k];
        }
        // A piece that reaches the end of the text is still waiting and has to be handed over.
        flush();
    }
}

// The scene of `area`: the screen's background (black off the screen),
// then the windows from the back. Whatever lies behind a window that covers
// the whole area is never seen and not painted.
void paint_scene(Painter& p, const SimRect& screen_rect, const std::vector<SimWindow>& windows,
                 std::vector<PaintedRun>& painted) {
    // The number of windows to paint. The search runs from the front, so it stops at the first one
    // that covers the whole area, and that window is included.
    size_t back = windows.size();
    for (size_t i = 0; i < windows.size(); ++i)
        if (!windows[i].spec.minimized && inside(p.area, windows[i].spec.bounds)) {
            back = i + 1;
            break;
        }
    // Either this background or the covering window comes first, so the first fill recorded covers
    // the whole area. shrink_scene depends on it, as it reuses buffers without clearing them.
    if (back == windows.size()) {
        if (!inside(p.area, screen_rect)) p.fill(p.area, 0);
        p.fill(screen_rect, kDesktopColor);
    }
    // The test comes before the decrement, so the loop handles index 0 and ends there without the
    // unsigned counter wrapping under it.
    for (size_t i = back; i-- > 0;) {
        const SimWindow& w = windows[i];
        if (w.spec.minimized) continue;
        const SimRect& b = w.spec.bounds;
        p.fill(b, w.spec.color);
        // The bar is capped at the window's height, so that a window lower than the bar does not
        // paint below itself.
        p.fill({b.x, b.y, b.width, std::min(kTitleBar, b.height)}, 0xFFFFFF);
        p.frame(b, 0x404040);
        for (size_t k = 0; k < w.spec.title.size(); ++k)
            p.glyph(b.x + 8 + int32_t(k) * kGlyphWidth, b.y + 6, static_cast<unsigned char>(w.spec.title[k]), 0);
        if (!w.spec.title.empty()) painted.push_back({i, w.spec.title, b.x + 8, b.y + 6});
        for (const auto& c : w.spec.controls) paint_control(p, painted, i, c, b.x, b.y);
    }
}

// Raw bytes in the processor's own order: the key is compared within the process and is not meant
// to be stored or sent.
void put_number(std::string& key, int64_t n) { key.append(reinterpret_cast<const char*>(&n), sizeof n); }
void put_text(std::string& key, const std::string& t) {
    // The length goes first, so that the texts "ab", "c" and "a", "bc" give different keys
    // although their characters are the same.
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
    // Whatever the painter comes to read of a control has to be added here too; otherwise a change
    // of it leaves the key as it was and the old picture is served.
    put_text(key, c.role);
    put_text(key, c.name);
    put_number(key, c.value ? 1 : 0);
    if (c.value) put_text(key, *c.value);
    // `selected` has three states, hence two bits: 8 for selected, 16 for not selected, none when
    // the control has no such state. An enabled, selected control gives 2 + 8 = 10.
    put_number(key, (c.password ? 1 : 0) | (c.enabled ? 2 : 0) | (c.offscreen ? 4 : 0) |
                        (c.selected ? (*c.selected ? 8 : 16) : 0) | (c.virtualized ? 32 : 0));
    put_rect(key, c.bounds);
    // The count marks where the children end, so that a child and a following sibling cannot be
    // mistaken for each other.
    put_number(key, int64_t(c.children.size()));
    for (const auto& child : c.children) put_control(key, child);
}

}  // namespace

std::string SimDesktop::scene_key() const {
    std::string key;
    // About as long as the last one: grown once, not step by step.
    key.reserve(screen_cache_.scene.size() + 256);
    put_rect(key, screen());
    put_number(key, int64_t(windows_.size()));
    for (const auto& w : windows_) {
        // A minimized window adds just its flag: it is not painted, so changes inside it leave the
        // picture valid.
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

void ScreenPicture::repaint(SimRect area, std::vector<PaintOp>& ops) {
    area_ = area;
    // The caller gets the former list back, emptied but with its storage, to record the next scene
    // in.
    std::swap(ops_, ops);
    ops.clear();
    // Pixels and shrink belong to the former scene: this flag makes pixels() paint again, and the
    // zero sizes below make shrunk() do its work anew.
    painted_ = false;
    shrunk_width_ = shrunk_height_ = 0;
}

const std::vector<uint8_t>& ScreenPicture::pixels() const {
    // Painted at the first request and kept until repaint, so a picture that is only shrunk need
    // not be painted at full size.
    if (!painted_) {
        pixels_.resize(size_t(std::max(area_.width, 0)) * size_t(std::max(area_.height, 0)) * 4);
        Raster r(pixels_.data(), area_);
        for (const auto& op : ops_) r.play(op);
        painted_ = true;
    }
    return pixels_;
}

namespace {

// What a shrink of a scene works in besides its result, kept for the next
// frame of the thread.
struct ShrinkScratch {
    std::vector<uint32_t> band_of;  // the band of each source row
    // Band b's operations are listed[starts[b]] up to listed[starts[b + 1]], as indices into ops_;
    // `next` holds each band's write position while the list is filled.
    std::vector<uint32_t> starts, listed, next;
    std::vector<uint8_t> fresh;  // per source row of a band: 1 where it may differ from the row above
    std::vector<const uint8_t*> row_at;  // per source row of a band: the painted row with its pixels
    // The source rows of the current band at full size, sized once for the tallest band.
    std::vector<uint8_t> band;
    std::vector<uint8_t> inked;       // per source row of a band: 1 where a glyph's pattern lies
    std::vector<int32_t> ink_count;   // per source row of a band: patterns starting less those ending
    std::vector<uint32_t> layer_of;   // per source row of a band: its layer of fills
    std::vector<uint8_t> layers;      // the fills alone, a row per layer
    std::vector<std::pair<int64_t, int64_t>> inked_rows;  // per 16 columns: the rows glyphs inked there
};

ShrinkScratch& shrink_scratch() {
    // One per thread, so that several threads can shrink pictures at once without sharing buffers.
    thread_local ShrinkScratch scratch;
    return scratch;
}

}  // namespace

// The shrink made straight from the scene, a band of target rows at a time:
// each band painted at full size into a buffer small enough to stay in the
// cache, then shrunk. A row is painted only where it may differ from the one
// above it (the band's first row, a row where a fill starts or ends, the
// rows of a glyph's pattern and the row below them); the rows between take
// the pixels of the last painted one, so a target row whose source rows are
// all one painted row is the pair average of that row, and a target row
// made of the same painted rows as the one above is a copy of it.
void ScreenPicture::shrink_scene(uint32_t width, uint32_t height, const RowsMade& rows_made) const {
    const auto source_width = uint32_t(std::max(area_.width, 0)), source_height = uint32_t(std::max(area_.height, 0));
    AreaAverage scaler(source_width, source_height, width, height, PixelLayout::Bgra);
    ShrinkScratch& s = shrink_scratch();
    constexpr uint32_t kBandRows = 16;
    // Rounded up: 100 target rows make 7 bands, the last of them with 4 rows. band_first gives a
    // band's first source row, and the minimum keeps the end of the last band at the target's
    // height.
    const uint32_t bands = (height + kBandRows - 1) / kBandRows;
    auto band_first = [&](uint32_t b) { return scaler.first_row(std::min(b * kBandRows, height)); };
    s.band_of.resize(source_height);
    uint32_t tallest = 0;
    for (uint32_t b = 0; b < bands; ++b) {
        const uint32_t from = band_first(b), to = band_first(b + 1);
        std::fill(s.band_of.begin() + from, s.band_of.begin() + to, b);
        tallest = std::max(tallest, to - from);
    }
    // The source rows an op touches (a glyph's: the rows of its pattern),
    // from the area's top.
    auto rows_of = [&](const PaintOp& op) {
        const int32_t top = op.glyph ? op.rect.y + 2 : op.rect.y, rows = op.glyph ? 8 : op.rect.height;
        // First row and row past the last, both cut to the area. An operation outside it gives a
        // >= z and is skipped by the two loops below, which must agree on that.
        const int64_t a = std::max<int64_t>(top, area_.y) - area_.y;
        const int64_t z = std::min<int64_t>(int64_t(top) + rows, int64_t(area_.y) + area_.height) - area_.y;
        return std::pair{a, z};
    };
    // Each op listed under every band whose rows it touches, in order.
    s.starts.assign(bands + 1, 0);
    for (const auto& op : ops_) {
        const auto [a, z] = rows_of(op);
        if (a >= z) continue;
        // Counts go one place further on, so that the running sum below turns them into start
        // positions: counts of 2, 0 and 3 become the starts 0, 2, 2, 5.
        for (uint32_t b = s.band_of[a]; b <= s.band_of[z - 1]; ++b) ++s.starts[b + 1];
    }
    for (uint32_t b = 0; b < bands; ++b) s.starts[b + 1] += s.starts[b];
    s.listed.resize(s.starts[bands]);
    s.next.assign(s.starts.begin(), s.starts.end() - 1);
    for (uint32_t i = 0; i < ops_.size(); ++i) {
        const auto [a, z] = rows_of(ops_[i]);
        if (a >= z) continue;
        // Operations are visited in painting order, so each band's part of the list keeps that
        // order.
        for (uint32_t b = s.band_of[a]; b <= s.band_of[z - 1]; ++b) s.listed[s.next[b]++] = i;
    }

    shrunk_.resize(size_t(width) * height * 4);
    s.band.resize(size_t(source_width) * tallest * 4);
    const size_t stride = size_t(source_width) * 4, out_stride = size_t(width) * 4;
    for (uint32_t b = 0; b < bands; ++b) {
        const uint32_t from = band_first(b), to = band_first(b + 1), rows = to - from;
        const int32_t band_top = area_.y + int32_t(from), band_bottom = band_top + int32_t(rows);
        // Rows where the fills covering them change (the band's first,
        // and where a fill starts or ends), rows a glyph's pattern inks, and
        // whether a fill comes after a glyph it may cover.
        s.fresh.assign(rows, 0);
        s.inked.resize(rows);
        // The band's first row has no row above it in this band whose pixels it could take.
        s.fresh[0] = 1;
        // Starts as an impossible range, so that columns without ink meet no fill. The two extra
        // entries leave room for the clamped right edge.
        s.inked_rows.assign(source_width / 16 + 2, {INT64_MAX, INT64_MIN});
        auto mark = [&](int64_t row) {
            // Edges outside the band change nothing in it, and the band's first row is flagged
            // already.
            if (row > band_top && row < band_bottom) s.fresh[size_t(row - band_top)] = 1;
        };
        auto cell = [&](int64_t x) { return size_t(std::clamp<int64_t>(x - area_.x, 0, source_width) / 16); };
        bool layered = true, glyph_seen = false;
        s.ink_count.assign(rows + 1, 0);
        for (uint32_t k = s.starts[b]; k < s.starts[b + 1]; ++k) {
            const PaintOp& op = ops_[s.listed[k]];
            if (op.glyph) {
                // Counted where a pattern starts and ends; summed below.
                const int64_t top = std::max<int64_t>(int64_t(op.rect.y) + 2, band_top),
                              end = std::min<int64_t>(int64_t(op.rect.y) + 10, band_bottom);
                if (top < end) {
                    // With the band's top at 28, a cell at y 30 has its pattern in the rows 32 to
                    // 39: one is added at index 4 and taken away at 12. The extra slot takes
                    // patterns that reach the band's end.
                    ++s.ink_count[size_t(top - band_top)];
                    --s.ink_count[size_t(end - band_top)];
                }
                glyph_seen = true;
                for (size_t c = cell(op.rect.x), z = cell(int64_t(op.rect.x) + kGlyphWidth); c <= z; ++c) {
                    auto& [first_inked, end_inked] = s.inked_rows[c];
                    // One range per group of columns, so it also spans gaps between glyphs above
                    // each other. The test below may thus see a cover where there is none, which
                    // costs time but not correctness: the other branch plays everything in order.
                    first_inked = std::min<int64_t>(first_inked, int64_t(op.rect.y) + 2);
                    end_inked = std::max<int64_t>(end_inked, int64_t(op.rect.y) + 10);
                }
            } else {
                mark(op.rect.y);
                mark(int64_t(op.rect.y) + op.rect.height);
                if (layered && glyph_seen)
                    for (size_t c = cell(op.rect.x), z = cell(int64_t(op.rect.x) + op.rect.width); c <= z; ++c)
                        if (op.rect.y < s.inked_rows[c].second && int64_t(op.rect.y) + op.rect.height > s.inked_rows[c].first)
                            layered = false;
            }
        }
        // The running sum gives the number of patterns over each row. Negative steps wrap as
        // unsigned numbers and still subtract correctly.
        for (uint32_t i = 0, inks = 0; i < rows; ++i) {
            inks += uint32_t(s.ink_count[i]);
            s.inked[i] = inks != 0;
        }
        s.row_at.resize(rows);
        if (layered) {
            // No fill covers a glyph painted before it: the fills are played
            // first, once per layer of rows they cover alike, then each inked
            // row is its layer's copy with the glyphs drawn over it. Rows
            // without ink are their layer's row.
            s.layer_of.resize(rows);
            uint32_t layers = 0;
            // Each fresh row opens a new layer: flags 1 0 0 1 0 give the layers 0 0 0 1 1. As the
            // first flag is set, the numbering starts at 0.
            for (uint32_t i = 0; i < rows; ++i) s.layer_of[i] = (layers += s.fresh[i]) - 1;
            s.layers.resize(size_t(layers) * stride);
            for (uint32_t k = s.starts[b]; k < s.starts[b + 1]; ++k) {
                const PaintOp& op = ops_[s.listed[k]];
                if (op.glyph) continue;
                const SimRect c = intersect(op.rect, {area_.x, band_top, area_.width, int32_t(rows)});
                if (c.width <= 0 || c.height <= 0) continue;
                const uint32_t bgra = bgra_of(op.rgb);
                // Layers change wherever a fill starts or ends, so a fill covers each of its
                // layers entirely and one painted row can stand for all rows of the layer.
                for (uint32_t l = s.layer_of[size_t(c.y - band_top)], z = s.layer_of[size_t(c.y + c.height - 1 - band_top)];
                     l <= z; ++l)
                    fill_pixels(s.layers.data() + size_t(l) * stride + size_t(c.x - area_.x) * 4, size_t(c.width), bgra);
            }
            for (uint32_t i = 0; i < rows; ++i) {
                const uint8_t* layer = s.layers.data() + size_t(s.layer_of[i]) * stride;
                if (!s.inked[i]) {
                    // Rows of one layer without ink share a pointer, by which the comparison
                    // further down recognises them as the same.
                    s.row_at[i] = layer;
                    continue;
                }
                uint8_t* row = s.band.data() + size_t(i) * stride;
                // Glyphs are drawn into a copy, because the layer itself still serves the rows
                // without ink.
                std::memcpy(row, layer, stride);
                s.row_at[i] = row;
            }
            Raster r(s.band.data(), {area_.x, band_top, area_.width, int32_t(rows)}, stride, nullptr);
            for (uint32_t k = s.starts[b]; k < s.starts[b + 1]; ++k)
                if (ops_[s.listed[k]].glyph) r.play(ops_[s.listed[k]]);
        } else {
            // A row is painted only where it may differ from the one above:
            // where the fills change, and a glyph's pattern rows and the row
            // below them.
            for (uint32_t i = 0; i < rows; ++i)
                if (s.inked[i]) s.fresh[i] = 1;
            // The row below a pattern is no longer like the one above it, which carries ink, so it
            // needs painting of its own.
            for (uint32_t i = 1; i < rows; ++i)
                if (s.inked[i - 1] && !s.inked[i]) s.fresh[i] = 1;
            // Every pixel of a painted row is painted before it is read: the
            // scene's first fill covers the whole area.
            Raster r(s.band.data(), {area_.x, band_top, area_.width, int32_t(rows)}, stride, s.fresh.data());
            for (uint32_t k = s.starts[b]; k < s.starts[b + 1]; ++k) r.play(ops_[s.listed[k]]);
            // A row that was not painted points where the row above it points; the first row's
            // flag is set, so i - 1 is valid whenever it is used.
            for (uint32_t i = 0; i < rows; ++i)
                s.row_at[i] = s.fresh[i] ? s.band.data() + size_t(i) * stride : s.row_at[i - 1];
        }
        const uint32_t first = b * kBandRows, last = std::min(first + kBandRows, height);
        uint8_t* made = shrunk_.data() + size_t(first) * out_stride;
        for (uint32_t y = first; y < last; ++y) {
            // Place and number of the source rows of this target row, counted within the band.
            const uint32_t at = scaler.first_row(y) - from, count = scaler.first_row(y + 1) - scaler.first_row(y);
            const uint8_t* const* own = s.row_at.data() + at;
            uint8_t* out = made + size_t(y - first) * out_stride;
            // Compared within the band only: the pointers of the band before refer to buffers that
            // have been painted over since.
            if (y > first) {
                const uint32_t above = scaler.first_row(y - 1) - from;
                // Pointers are compared, not pixels. Equal ones, and as many of them, mean that
                // both target rows average the same rows, so the finished one can be copied.
                if (at - above == count && std::equal(own, own + count, s.row_at.data() + above)) {
                    std::memcpy(out, out - out_stride, out_stride);
                    continue;
                }
            }
            scaler.scale_row(y, own, out);
        }
        // Handed over band by band from the top, which lets the caller work on while the rest is
        // made. The thread's scratch is still in use, so the callback must not start another
        // shrink on this thread.
        if (rows_made) rows_made(made, last - first);
    }
}

const std::vector<uint8_t>& ScreenPicture::shrunk(uint32_t width, uint32_t height, const RowsMade& rows_made) const {
    // One size is kept. A repeated request gets the same buffer, and the callback still receives
    // its rows, all at once.
    if (!shrunk_.empty() && shrunk_width_ == width && shrunk_height_ == height) {
        if (rows_made) rows_made(shrunk_.data(), height);
        return shrunk_;
    }
    const auto source_width = uint32_t(std::max(area_.width, 0)), source_height = uint32_t(std::max(area_.height, 0));
    // Pixels that exist already are scaled directly; otherwise the shrink is made from the scene
    // and the full picture stays unpainted.
    if (painted_) {
        scale_area_average({pixels_.data(), source_width, source_height, PixelLayout::Bgra}, width, height, shrunk_);
        if (rows_made) rows_made(shrunk_.data(), height);
    } else {
        shrink_scene(width, height, rows_made);
    }
    shrunk_width_ = width;
    shrunk_height_ = height;
    return shrunk_;
}

// Although const, this rewrites the cache, so two threads must not call it at once on one desktop.
// The returned reference shows the current scene until the next call that finds a changed one.
const SimDesktop::ScreenCache& SimDesktop::painted_screen() const {
    std::string key = scene_key();
    if (screen_cache_.picture && key == screen_cache_.scene) return screen_cache_;
    const SimRect screen_rect = screen();
    const SimRect area{screen_rect.x, screen_rect.y, std::max(screen_rect.width, 0), std::max(screen_rect.height, 0)};
    std::vector<PaintOp> ops = std::move(screen_cache_.spare_ops);
    ops.clear();
    Painter p{area, ops};
    std::vector<PaintedRun> painted;
    paint_scene(p, screen_rect, windows_, painted);
    std::vector<SimRect> shown;  // front first, index = z
    // A minimized window keeps its place with an empty rectangle, so that the indices still match
    // windows_.
    for (const auto& w : windows_) shown.push_back(w.spec.minimized ? SimRect{} : w.spec.bounds);
    screen_cache_.runs.clear();
    visible_runs(painted, windows_, shown, screen_rect, screen_rect, screen_cache_.runs);
    // The last picture serves again when no capture holds it, with the
    // storage of its pixels, its shrink and its list.
    if (screen_cache_.picture && screen_cache_.picture.use_count() == 1) {
        // Repainting in place is allowed because nobody else holds the picture; a capture that
        // shared it would see its contents change.
        screen_cache_.picture->repaint(area, ops);
        screen_cache_.spare_ops = std::move(ops);
    } else {
        screen_cache_.picture = std::make_shared<ScreenPicture>(area, std::move(ops));
    }
    // Stored once the picture and the runs belong to this scene, so the key does not vouch for
    // half-made ones.
    screen_cache_.scene = std::move(key);
    return screen_cache_;
}

Capture SimDesktop::capture(const SimRect& area) const {
    Capture cap;
    cap.width = uint32_t(std::max(area.width, 0));
    cap.height = uint32_t(std::max(area.height, 0));
    cap.left = area.x;
    cap.top = area.y;
    const SimRect cap_rect{cap.left, cap.top, int32_t(cap.width), int32_t(cap.height)};
    const SimRect screen_rect = screen();
    if (cap.width > 0 && cap.height > 0 && inside(cap_rect, screen_rect)) {
        // Within the screen: a piece of the painted screen.
        const ScreenCache& screen_now = painted_screen();
        // A capture of the whole screen shares the picture and copies nothing: cap.pixels stays
        // empty, and painting waits until someone asks for the pixels.
        if (cap_rect == screen_rect) {
            cap.shared = screen_now.picture;
            cap.runs = screen_now.runs;
            return cap;
        }
        const size_t row_bytes = size_t(cap.width) * 4, screen_row = size_t(screen_rect.width) * 4;
        cap.pixels.resize(row_bytes * cap.height);
        // On a screen 1920 wide at the origin, a capture from left 10 and top 2 starts at byte 2 *
        // 7680 + 40 = 15400.
        const uint8_t* from = screen_now.picture->pixels().data() + size_t(cap.top - screen_rect.y) * screen_row +
                              size_t(cap.left - screen_rect.x) * 4;
        for (uint32_t y = 0; y < cap.height; ++y)
            std::memcpy(cap.pixels.data() + y * row_bytes, from + y * screen_row, row_bytes);
        // The screen's runs, cut to the capture: a glyph counts when its cell
        // lies inside the capture.
        for (const auto& run : screen_now.runs) {
            // Cuts runs into pieces as visible_runs does; what lies behind other windows was taken
            // out when the screen was painted.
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
    // Captures that reach beyond the screen, or are empty, are painted on their own and leave the
    // cached screen untouched.
    Painter p{cap_rect, ops};
    std::vector<PaintedRun> painted;
    paint_scene(p, screen_rect, windows_, painted);
    cap.pixels.resize(size_t(cap.width) * cap.height * 4);
    Raster r(cap.pixels.data(), cap_rect);
    for (const auto& op : ops) r.play(op);
    std::vector<SimRect> shown;  // front first, index = z
    for (const auto& w : windows_) shown.push_back(w.spec.minimized ? SimRect{} : w.spec.bounds);
    visible_runs(painted, windows_, shown, screen_rect, cap_rect, cap.runs);
    return cap;
}

void SimDesktop::note_input(std::string line) {
    // Keeps the newest 1024 lines in memory; the log file written by send_input is not shortened.
    if (journal_.size() == 1024) journal_.pop_front();
    journal_.push_back(std::move(line));
}

void SimDesktop::set_cursor(int32_t x, int32_t y) {
    cursor_ = {x, y};
    note_input("cursor " + std::to_string(x) + " " + std::to_string(y));
}

void SimDesktop::pause(std::chrono::milliseconds ms) {
    note_input("pause " + std::to_string(ms.count()));
    std::this_thread::sleep_for(ms);
}

std::pair<int32_t, int32_t> SimDesktop::moved_cursor(const InputRecord& r) const {
    if (!(r.flags & MOUSEEVENTF_ABSOLUTE)) return {cursor_.first + r.x, cursor_.second + r.y};
    // The pixel nearest the normalised point (the primary screen is the
    // whole virtual desktop here, with or without the virtual-desk flag).
    const SimRect s = screen();
    auto pixel = [](int32_t origin, int32_t extent, int32_t normal) {
        // The range 0 to 65535 is spread over the first to the last pixel, and 32767 rounds to the
        // nearest: at width 1920, 65535 gives 1919 and 32768 gives 960. A span of at least 1
        // covers screens one pixel wide.
        const int64_t span = std::max<int64_t>(int64_t(extent) - 1, 1);
        return int32_t(origin + (int64_t(normal) * span + 32767) / 65535);
    };
    return {pixel(s.x, s.width, r.x), pixel(s.y, s.height, r.y)};
}

uint32_t SimDesktop::send_input(const std::vector<InputRecord>& records) {
    // Counted even when input is blocked; the count also drives the moving control in
    // control_rect.
    ++input_calls_;
    const auto dir = seen_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream log(dir / "input.log", std::ios::app);
    const bool blocked = description_.faults.input_blocked;
    log << "call " << input_calls_ << " records " << records.size() << (blocked ? " blocked" : "") << "\n";
    note_input("call " + std::to_string(records.size()));
    // A blocked call leaves its trace in the log and journal but changes nothing and reports that
    // no record was taken.
    if (blocked) return 0;
    input_records_ += records.size();
    for (const auto& r : records) {
        apply_input_state(r);
        if (r.kind == InputRecord::Kind::Mouse) {
            // Before the buttons are looked at, so a record that both moves and releases clicks at
            // the new place.
            if (r.flags & MOUSEEVENTF_MOVE) cursor_ = moved_cursor(r);
            log << "mouse " << cursor_.first << " " << cursor_.second << " flags " << r.flags << " data " << r.data
                << "\n";
            note_input("mouse " + std::to_string(cursor_.first) + " " + std::to_string(cursor_.second) + " flags " +
                       std::to_string(r.flags) + " data " + std::to_string(r.data));
            if (r.flags & (MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_MIDDLEDOWN))
                mouse_buttons_ |= r.flags;
            // A click happens when the left button goes up, at the place of the release, and only
            // if it went down before. The other buttons change the held state but click nothing.
            if ((r.flags & MOUSEEVENTF_LEFTUP) && (mouse_buttons_ & MOUSEEVENTF_LEFTDOWN)) {
                mouse_buttons_ &= ~MOUSEEVENTF_LEFTDOWN;
                apply_click(cursor_.first, cursor_.second);
            }
        } else {
            // Typed characters are not logged: they may be secrets.
            log << "key " << ((r.flags & KEYEVENTF_UNICODE) ? std::string("unicode") : "vk " + std::to_string(r.vk))
                << ((r.flags & KEYEVENTF_KEYUP) ? " up" : " down") << "\n";
            note_input((r.flags & KEYEVENTF_UNICODE)
                           ? std::string("key unicode") + ((r.flags & KEYEVENTF_KEYUP) ? " up" : " down")
                           : "key vk " + std::to_string(r.vk) + " scan " + std::to_string(r.scan) + " flags " +
                                 std::to_string(r.flags));
            // Key releases matter to apply_key for the control key alone, which it has to stop
            // treating as held.
            if (!(r.flags & KEYEVENTF_KEYUP) || r.vk == 0x11) apply_key(r);
        }
    }
    return uint32_t(records.size());
}

void SimDesktop::apply_click(int32_t x, int32_t y) {
    auto ref = control_at(x, y);
    if (!ref) return;
    // Raising reorders windows_, so the control's pointer is fetched after it. `ref` stays good,
    // being a handle and a path.
    raise(ref->window);
    SimControl* c = control(*ref);
    if (!c) return;
    if (c->focusable) focus_ = *ref;
    // Anything but "on" becomes "on", so a third state leaves it at the first click. Without
    // toggle_sticks the click does not change the state.
    if (c->toggle && c->enabled && c->toggle_sticks) c->toggle = (*c->toggle == "on") ? "off" : "on";
    if (c->selected && c->enabled) select_item(*ref, (mouse_modifiers_ & kControlHeld) != 0);
    // Last, as invoking may open or close windows and leave `c` dangling.
    if (c->enabled && (c->invokable || c->expanded)) invoke(*ref);
}

void SimDesktop::select_item(const ControlRef& ref, bool toggle) {
    SimControl* c = control(ref);
    if (!c || !c->selected) return;
    ControlRef parent_ref = ref;
    // The path cannot be empty here, because an empty one finds no control and has returned above.
    // A top-level control has no container, and its siblings are then the window's controls.
    parent_ref.path.pop_back();
    SimControl* container = parent_ref.path.empty() ? nullptr : control(parent_ref);
    // A list takes several selections by its Selection pattern, its
    // accessibility state or its list box style.
    const bool several = container && (container->multiple || (container->legacy_state.value_or(0) & 0x03000000u) ||
                                       (container->window_style.value_or(0) & 0x0808u));
    // With several selections allowed, a control click flips this item and leaves the others.
    // Otherwise it acts as a plain click and selects this one alone.
    if (toggle && several) {
        c->selected = !*c->selected;
        return;
    }
    auto& siblings = container ? container->children : window(ref.window)->spec.controls;
    for (auto& s : siblings)
        if (s.selected && &s != c) s.selected = false;
    c->selected = true;
    // Picking an item of a combobox makes its name the value shown and closes the box.
    if (container && container->role == "combobox") {
        container->value = c->name;
        if (container->expanded) container->expanded = false;
    }
}

namespace {

void close_open_dropdowns(std::vector<SimControl>& controls) {
    for (auto& c : controls) {
        // Comparing with true is false for a combobox without an open state, so that one is left
        // without it.
        if (c.role == "combobox" && c.expanded == true) c.expanded = false;
        close_open_dropdowns(c.children);
    }
}

}  // namespace

// Escape closes the open drop-downs of the window that has the input.
void SimDesktop::close_dropdowns() {
    if (auto front = foreground())
        if (SimWindow* w = window(*front)) close_open_dropdowns(w->spec.controls);
}

void SimDesktop::apply_key(const InputRecord& r) {
    // Kept apart from input_.held, for apply_click to tell a control click by.
    if (r.vk == 0x11) {
        if (r.flags & KEYEVENTF_KEYUP) mouse_modifiers_ &= ~kControlHeld;
        else mouse_modifiers_ |= kControlHeld;
    }
    // Handled before the focus is looked at, so Escape works when no control has it.
    if (r.vk == 0x1B && !(r.flags & KEYEVENTF_KEYUP)) close_dropdowns();
    if (!focus_) return;
    SimControl* c = control(*focus_);
    if (!c || !c->value || c->read_only || !c->enabled || (r.flags & KEYEVENTF_KEYUP)) return;
    if (r.flags & KEYEVENTF_UNICODE) {
        // The record carries a UTF-16 unit, which is stored as UTF-8: 0xE9 becomes the bytes C3
        // A9.
        const uint32_t u = r.scan;
        if (u < 0x80) {
            *c->value += char(u);
        } else if (u < 0x800) {
            *c->value += char(0xC0 | (u >> 6));
            *c->value += char(0x80 | (u & 0x3F));
        } else if (u < 0xD800 || u >= 0xE000) {
            *c->value += char(0xE0 | (u >> 12));
            *c->value += char(0x80 | ((u >> 6) & 0x3F));
            *c->value += char(0x80 | (u & 0x3F));
        }
    } else if (r.vk == 0x08 && !c->value->empty()) {  // backspace
        do c->value->pop_back();
        while (!c->value->empty() && (static_cast<unsigned char>(c->value->back()) & 0xC0) == 0x80);
    } else if (r.vk == 0x2E) {  // delete: the simulated fields hold no caret; clears all
        c->value->clear();
    }
}

std::optional<pid_t> SimDesktop::running_pid(const std::string& program) const {
    for (const auto& p : programs_)
        if (p->path == program && process_running(p->process)) return p->process.pid();
    return std::nullopt;
}

void SimDesktop::note_sap(const std::string& line) {
    const auto dir = seen_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir / "sap.log", std::ios::app) << line << "\n";
}

std::filesystem::path SimDesktop::seen_dir() const { return path_.string() + ".seen"; }

// ---- The session's input state

namespace {

constexpr int kClipboardBusy = EBUSY;


}  // namespace

int SimDesktop::open_clipboard() const { return input_.clipboard_held ? kClipboardBusy : 0; }

std::optional<bool> SimDesktop::clipboard_history_enabled() const {
    // None stands for a query that failed, which callers can tell from a history that is off.
    if (input_.history_fails) return std::nullopt;
    return input_.history;
}

bool SimDesktop::clear_clipboard_history() { return input_.history && !input_.history_fails; }

bool SimDesktop::key_down(uint32_t vk) const {
    return std::find(input_.held.begin(), input_.held.end(), vk) != input_.held.end();
}

bool SimDesktop::key_toggled(uint32_t vk) const {
    // The same codes and bits as in apply_input_state, and the two must stay in step. Any other
    // key has bit 0 and so counts as not toggled.
    const uint32_t bit = vk == 0x14 ? 1 : vk == 0x90 ? 2 : vk == 0x91 ? 4 : 0;
    return (input_.locks & bit) != 0;
}

uint32_t SimDesktop::thread_layout() const {
    // The layout chosen last, else the first loaded one, else 0 when none is loaded.
    if (input_.layout) return *input_.layout;
    return input_.layouts.empty() ? 0 : input_.layouts.front();
}

bool SimDesktop::unload_layout(uint32_t layout) {
    auto it = std::find(input_.layouts.begin(), input_.layouts.end(), layout);
    // The last loaded layout cannot be unloaded, so the session is not left without one.
    if (it == input_.layouts.end() || input_.layouts.size() == 1) return false;
    input_.layouts.erase(it);
    // The session leaves an unloaded layout for another loaded one.
    if (input_.layout && *input_.layout == layout) input_.layout = input_.layouts.front();
    return true;
}

bool SimDesktop::activate_layout(uint32_t layout) {
    if (input_.layout_sticks) return false;
    // Loads the layout first when it is missing, so the active layout is among the loaded ones and
    // the list gets no duplicate.
    if (std::find(input_.layouts.begin(), input_.layouts.end(), layout) == input_.layouts.end())
        input_.layouts.push_back(layout);
    input_.layout = layout;
    return true;
}

std::optional<SimRect> SimDesktop::work_area() const {
    // Without a described work area, the first monitor's whole bounds stand in.
    if (input_.work_area) return input_.work_area;
    if (description_.monitors.empty()) return std::nullopt;
    return description_.monitors.front().bounds;
}

void SimDesktop::apply_input_state(const InputRecord& r) {
    auto hold = [&](uint32_t vk, bool down) {
        // Keeps the list free of duplicates, so that a single release is enough after repeated
        // presses.
        auto it = std::find(input_.held.begin(), input_.held.end(), vk);
        if (down && it == input_.held.end()) input_.held.push_back(vk);
        if (!down && it != input_.held.end()) input_.held.erase(it);
    };
    if (r.kind == InputRecord::Kind::Keyboard) {
        // Typed characters stand for no key, so they neither hold one nor switch a lock.
        if (r.flags & KEYEVENTF_UNICODE) return;
        const bool down = !(r.flags & KEYEVENTF_KEYUP);
        // Tested before the key is noted as held: a lock switches at the first press and not at
        // the repeats. Down, down, up flips it once.
        if (down && !key_down(r.vk)) {
            if (r.vk == 0x14) input_.locks ^= 1;
            if (r.vk == 0x90) input_.locks ^= 2;
            if (r.vk == 0x91) input_.locks ^= 4;
        }
        hold(r.vk, down);
        return;
    }
    constexpr uint32_t kXDown = 0x0080, kXUp = 0x0100;
    if (r.flags & MOUSEEVENTF_LEFTDOWN) hold(0x01, true);
    if (r.flags & MOUSEEVENTF_LEFTUP) hold(0x01, false);
    if (r.flags & MOUSEEVENTF_RIGHTDOWN) hold(0x02, true);
    if (r.flags & MOUSEEVENTF_RIGHTUP) hold(0x02, false);
    if (r.flags & MOUSEEVENTF_MIDDLEDOWN) hold(0x04, true);
    if (r.flags & MOUSEEVENTF_MIDDLEUP) hold(0x04, false);
    // The two extra buttons share their flags and are told apart by `data`: 2 holds 0x06, any
    // other value 0x05.
    if (r.flags & (kXDown | kXUp)) hold(r.data == 2 ? 0x06 : 0x05, (r.flags & kXDown) != 0);
}

std::optional<uint32_t> SimDesktop::window_layout(WindowHandle handle) const {
    const SimWindow* w = window(handle);
    if (!w) return std::nullopt;
    // A window without a layout of its own follows the session's.
    return w->spec.layout ? *w->spec.layout : thread_layout();
}

void SimDesktop::request_window_layout(WindowHandle handle, uint32_t layout) {
    SimWindow* w = window(handle);
    // A request that the window refuses is dropped silently; the caller learns of it by asking
    // window_layout again.
    if (!w || w->spec.keeps_layout) return;
    w->spec.layout = layout;
}

void SimDesktop::set_clipboard_text(const std::string& text) {
    input_.clipboard = true;
    clipboard_text_ = text;
    const auto dir = seen_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Truncated at each call, so the file holds the latest text and not a history.
    std::ofstream(dir / "clipboard.txt", std::ios::binary | std::ios::trunc) << text;
}

void SimDesktop::show_highlight(const SimRect& r) {
    const auto dir = seen_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir / "highlight.txt", std::ios::trunc)
        << r.x << " " << r.y << " " << r.width << " " << r.height << "\n";
}

void SimDesktop::hide_highlight() {
    const auto dir = seen_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Opening with trunc and writing nothing leaves an empty file, the sign that no highlight is
    // shown.
    std::ofstream(dir / "highlight.txt", std::ios::trunc);
}

namespace {

std::filesystem::path class_windows_dir(const std::filesystem::path& description) {
    return description.string() + ".windows";
}

// Running and not a zombie.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name in parentheses may itself hold a ')', so the last one is sought; the state letter
    // follows it after a blank, as in "42 (a) b) S 1". A process that is gone gives an empty text
    // and counts as not alive.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}  // namespace

bool SimDesktop::class_window_exists(const std::string& class_name) const {
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(class_windows_dir(path_), ec)) {
        const std::string file = entry.path().filename().string();
        if (!file.starts_with(class_name + ".")) continue;
        try {
            // The file name ends in the process number, and a marker left by a process that has
            // ended does not count. A suffix that is no number, or is too large, makes stol throw
            // and is passed over.
            if (process_alive(pid_t(std::stol(file.substr(class_name.size() + 1))))) return true;
        } catch (const std::logic_error&) {
        }
    }
    return false;
}

void SimDesktop::announce_class_window(const std::string& class_name) {
    const auto dir = class_windows_dir(path_);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The empty file is the whole message: its name tells the class and this process, which
    // class_window_exists reads back.
    std::ofstream(dir / (class_name + "." + std::to_string(::getpid())));
}

// ---- end of the session's input state

}  // namespace mendrel::platform::desktop
