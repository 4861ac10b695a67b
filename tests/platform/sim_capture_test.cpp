// Captures of the simulated screen: a piece of the screen holds the same
// pixels and text runs as the same piece cut from a capture of the whole
// screen, and a change on the screen shows in the next capture.

#include <gtest/gtest.h>

#include "platform/desktop/sim_desktop.hpp"
#include "support/worker_child.hpp"

namespace mendrel::platform::desktop {
namespace {

using json::Json;

TEST(SimCapture, PiecesMatchTheWholeScreenAndFollowChanges) {
    testing::DesktopDir dir;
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

}  // namespace
}  // namespace mendrel::platform::desktop
