// The on-screen part of a window that a picture holds, and the cut of a
// picture to an element's rectangle, at their edges.

#include <gtest/gtest.h>

#include "desktop/worker/capture.hpp"
#include "platform/simulated_desktop/sim_desktop.hpp"
#include "support/worker_child.hpp"

namespace mendrel::desktop {
namespace {

using json::Json;

std::string outcome(const Answer<Rect>& a) {
    if (auto* f = std::get_if<Failure>(&a)) return f->message;
    const Rect r = std::get<Rect>(a);
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

TEST(DesktopCapture, TheWindowsPartOnTheVirtualScreen) {
    // Two monitors: the virtual screen spans (-1280, 0) to (1920, 1080).
    test::DesktopDir dir;
    dir.write(Json::parse(R"({"monitors": [{"x": 0, "y": 0, "width": 1920, "height": 1080},
                                          {"x": -1280, "y": 0, "width": 1280, "height": 1024}]})"));
    const platform::desktop::SimDesktop sim(dir.description());
    const struct {
        int32_t x, y, width, height;
        const char* want;
    } cases[] = {
        {100, 100, 400, 300, "100,100 400x300"},
        {-1300, -10, 100, 50, "-1280,0 80x40"},          // cut on two sides
        {1900, 1000, 100, 100, "1900,1000 20x80"},
        {1920, 100, 100, 100, "the window is outside the screen"},  // touches the right edge only
        {-1380, 100, 100, 100, "the window is outside the screen"},
        {100, 1080, 100, 100, "the window is outside the screen"},
        {100, -100, 100, 100, "the window is outside the screen"},  // ends where the screen starts
        {100, 100, 0, 100, "the window is outside the screen"},     // no width
        {100, 100, 100, 0, "the window is outside the screen"},
    };
    for (const auto& c : cases) {
        WindowFacts w;
        w.x = c.x;
        w.y = c.y;
        w.width = c.width;
        w.height = c.height;
        EXPECT_EQ(outcome(captured_area(sim, w)), c.want) << c.x << "," << c.y << " " << c.width << "x" << c.height;
    }
}

TEST(DesktopCapture, CutsToTheElementInsideThePicture) {
    WindowCapture picture;
    picture.left = 10;
    picture.top = 20;
    picture.width = 4;
    picture.height = 3;
    for (uint8_t i = 0; i < 12; ++i)
        for (int k = 0; k < 4; ++k) picture.pixels.push_back(i);
    const struct {
        Rect rect;
        const char* want;  // the cut's origin and size, or the failure
    } cases[] = {
        {{11, 21, 2, 2}, "11,21 2x2"},
        {{0, 0, 100, 100}, "10,20 4x3"},  // the whole picture
        {{13, 22, 10, 10}, "13,22 1x1"},  // its last pixel
        {{14, 20, 5, 3}, "the element is outside the window"},  // starts where it ends
        {{5, 20, 5, 3}, "the element is outside the window"},   // ends where it starts
        {{10, 23, 4, 3}, "the element is outside the window"},
        {{10, 10, 4, 10}, "the element is outside the window"},
        {{11, 21, 0, 1}, "the element is outside the window"},
    };
    for (const auto& c : cases) {
        auto cut = crop_capture(picture, c.rect);
        std::string got;
        if (auto* f = std::get_if<Failure>(&cut)) {
            got = f->message;
            EXPECT_EQ(f->kind, FailureKind::error);
        } else {
            const auto& p = std::get<WindowCapture>(cut);
            got = std::to_string(p.left) + "," + std::to_string(p.top) + " " + std::to_string(p.width) + "x" +
                  std::to_string(p.height);
            ASSERT_EQ(p.pixels.size(), size_t(p.width) * p.height * 4);
            // The first pixel of the cut is the picture's pixel there.
            EXPECT_EQ(p.pixels[0], uint8_t((p.top - 20) * 4 + (p.left - 10)));
        }
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
}  // namespace mendrel::desktop
