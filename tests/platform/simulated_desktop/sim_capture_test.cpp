// Captures of the simulated screen: a piece of the screen holds the same
// pixels and text runs as the same piece cut from a capture of the whole
// screen, a change on the screen shows in the next capture, and the screen
// shrunk as it is painted equals the full-size screen shrunk.

#include <gtest/gtest.h>

#include "platform/simulated_desktop/sim_desktop.hpp"
#include "platform/picture.hpp"
#include "support/worker_child.hpp"

namespace mendrel::platform::desktop {
namespace {

using json::Json;

TEST(SimCapture, PiecesMatchTheWholeScreenAndFollowChanges) {
    test::DesktopDir dir;
    const std::string program = dir.program("form.exe");
    Json doc;
    doc["monitors"] = Json::parse(R"([{"x": 0, "y": 0, "width": 640, "height": 480}])");
    doc["programs"][program] = Json::parse(R"({"windows": [
        {"title": "Back", "x": 20, "y": 20, "width": 300, "height": 200,
         "controls": [{"role": "edit", "name": "Field", "value": "hello world", "x": 10, "y": 40, "width": 200, "height": 24}]},
        {"title": "Front", "x": 150, "y": 60, "width": 200, "height": 100}]})");
    dir.write(doc);
    SimDesktop desktop(dir.description());
    const pid_t pid = desktop.start_program(program, {"600"}, std::nullopt);

    const Capture whole = desktop.capture(desktop.screen());
    const SimRect area{25, 50, 60, 60};
    const Capture piece = desktop.capture(area);
    ASSERT_EQ(piece.width, 60u);
    for (int32_t y = 0; y < area.height; ++y)
        for (int32_t x = 0; x < area.width * 4; ++x)
            ASSERT_EQ(piece.data()[size_t(y) * 240 + size_t(x)],
                      whole.data()[(size_t(y + area.y) * 640 + size_t(area.x)) * 4 + size_t(x)])
                << x << "," << y;
    // The field's text, cut where the piece ends.
    std::vector<std::string> texts;
    for (const auto& r : piece.runs) texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"hello w"}));

    // A change repaints: the field's new value is in the next capture.
    SimWindow* back = nullptr;
    for (const auto* w : desktop.windows())
        if (w->spec.title == "Back") back = desktop.window(w->handle);
    ASSERT_TRUE(back);
    back->spec.controls[0].value = "bye";
    bool found = false;
    for (const auto& r : desktop.capture(desktop.screen()).runs) found = found || r.text == "bye";
    EXPECT_TRUE(found);
    desktop.end_program(pid);
}

// Frames shrink the screen without painting it at full size; the result
// must be the area average of the full-size pixels, byte for byte: windows
// overlapping at odd offsets, frames and glyphs cutting target pixels, and
// sizes that halve, that do not divide, and that keep whole rows.
TEST(SimCapture, ShrunkAsPaintedEqualsTheFullSizeShrunk) {
    test::DesktopDir dir;
    const std::string program = dir.program("form.exe");
    Json doc;
    doc["monitors"] = Json::parse(R"([{"x": 0, "y": 0, "width": 640, "height": 480}])");
    doc["programs"][program] = Json::parse(R"({"windows": [
        {"title": "Back", "x": -7, "y": 13, "width": 401, "height": 333, "color": "#cccccc",
         "controls": [{"role": "edit", "name": "Field", "value": "hello world", "x": 11, "y": 41, "width": 203, "height": 23},
                      {"role": "button", "name": "Go!", "x": 220, "y": 40, "width": 61, "height": 25, "enabled": false},
                      {"role": "text", "name": "Label with words", "x": 3, "y": 301, "width": 150, "height": 30}]},
        {"title": "Front", "x": 151, "y": 61, "width": 200, "height": 101,
         "controls": [{"role": "list", "name": "Choices", "x": 5, "y": 30, "width": 93, "height": 61}]},
        {"title": "Corner", "x": 600, "y": 451, "width": 80, "height": 60}]})");
    dir.write(doc);
    SimDesktop desktop(dir.description());
    const pid_t pid = desktop.start_program(program, {"600"}, std::nullopt);
    SimControl* field = nullptr;
    for (const auto* w : desktop.windows())
        if (w->spec.title == "Back") field = &desktop.window(w->handle)->spec.controls[0];
    ASSERT_TRUE(field);

    int change = 0;
    for (const auto& [w, h] : {std::pair{320u, 240u}, {213u, 160u}, {320u, 241u}, {639u, 479u}, {7u, 5u}, {1u, 1u},
                              {640u, 13u}}) {
        // A new screen each time, so the shrink is made from the scene.
        field->value = "value " + std::to_string(++change);
        const Capture capture = desktop.capture(desktop.screen());
        ASSERT_TRUE(capture.shared);
        const std::vector<uint8_t> shrunk = capture.shared->shrunk(w, h);
        const auto want = scale_area_average({capture.data(), 640, 480, PixelLayout::Bgra}, w, h);
        EXPECT_EQ(shrunk, want) << w << "x" << h;
        // Asked again: the kept shrink.
        EXPECT_EQ(capture.shared->shrunk(w, h), want) << w << "x" << h;
    }
    desktop.end_program(pid);
}

// The same for scenes of any make-up, played straight into a picture:
// fills of every size (lines, single pixels, fills reaching past the area),
// glyphs cut by the area's edges and covered by later fills, over areas of
// odd sizes and origins, shrunk by whole, odd and non-dividing factors.
// Rows that repeat and rows that do not, and target rows made of equal
// rows, all must give the bytes of the full-size picture shrunk.
TEST(SimCapture, AnySceneShrinksAsItsFullSizePixels) {
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (const SimRect area : {SimRect{0, 0, 157, 93}, SimRect{-13, 7, 64, 200}, SimRect{5, -9, 301, 47}}) {
        for (int scene = 0; scene < 6; ++scene) {
            std::vector<PaintOp> ops;
            // The first fill covers the whole area, as a screen's does.
            ops.push_back({area, next(0x1000000), 0});
            const int count = 20 + int(next(300));
            for (int i = 0; i < count; ++i) {
                const int32_t x = area.x - 10 + int32_t(next(uint32_t(area.width) + 20));
                const int32_t y = area.y - 10 + int32_t(next(uint32_t(area.height) + 20));
                const uint32_t rgb = next(4) == 0 ? 0x000000 : next(0x1000000);
                switch (next(4)) {
                    case 0:  // a line across or down
                        ops.push_back({next(2) ? SimRect{x, y, int32_t(next(120)) + 1, 1}
                                               : SimRect{x, y, 1, int32_t(next(60)) + 1},
                                       rgb, 0});
                        break;
                    case 1:
                        ops.push_back({{x, y, int32_t(next(90)) + 1, int32_t(next(40)) + 1}, rgb, 0});
                        break;
                    default:  // a run of glyphs
                        for (int k = 0, n = 1 + int(next(12)); k < n; ++k)
                            ops.push_back({{x + k * kGlyphWidth, y, kGlyphWidth, kGlyphHeight}, rgb,
                                           uint8_t(33 + next(94))});
                }
            }
            const auto w0 = uint32_t(area.width), h0 = uint32_t(area.height);
            const ScreenPicture full(area, ops);
            for (const auto& [w, h] : {std::pair{w0 / 2, h0 / 2}, {w0 / 3, h0 / 3}, {w0 / 2, h0 / 3}, {w0 * 2 / 3, h0 * 3 / 5},
                                      {w0 - 1, h0 - 1}, {w0, h0}, {1u, 1u}, {w0, 1u}, {1u, h0}, {w0 / 7 + 1, h0 / 2}}) {
                const ScreenPicture picture(area, ops);
                std::vector<uint8_t> handed;
                const std::vector<uint8_t> shrunk = picture.shrunk(w, h, [&](const uint8_t* rows, uint32_t n) {
                    handed.insert(handed.end(), rows, rows + size_t(n) * w * 4);
                });
                const auto want = scale_area_average({full.pixels().data(), w0, h0, PixelLayout::Bgra}, w, h);
                ASSERT_EQ(shrunk, want) << "area " << area.width << "x" << area.height << " scene " << scene << " to "
                                        << w << "x" << h;
                EXPECT_EQ(handed, want);
            }
        }
    }
}

}  // namespace
}  // namespace mendrel::platform::desktop
