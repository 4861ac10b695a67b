// Scrolling through the Scroll pattern of an element or its ancestors, the
// wheel when none fits or the pattern fails, and items brought into view by
// their ScrollItem pattern before a click point or a readiness answer, or
// by the Scroll pattern of the list inside a combobox for a select; on a
// described desktop whose app runs in a session of this test's own.

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "desktop/apps/apps.hpp"
#include "desktop/apps/elements.hpp"
#include "desktop/apps/options.hpp"
#include "platform/simulated_desktop/sim_desktop.hpp"
#include "support/clock_steps.hpp"
#include "support/env_guard.hpp"
#include "support/worker_child.hpp"

namespace mendrel::desktop {
namespace {

namespace pd = platform::desktop;
using json::Json;

Json log_window_base() {
    return Json::parse(R"({"title": "Log", "x": 0, "y": 0, "width": 600, "height": 500, "controls": [
      {"role": "list", "name": "Lines", "x": 10, "y": 10, "width": 200, "height": 200,
       "scroll": {"vertical": 0, "vertical_view": 50}, "children": [
         {"role": "listitem", "name": "First", "x": 10, "y": 10, "width": 200, "height": 20},
         {"role": "listitem", "name": "Far", "offscreen": true, "x": 10, "y": 190, "width": 200, "height": 20},
         {"role": "listitem", "name": "Pinned", "offscreen": true, "scroll_item": false,
          "x": 10, "y": 170, "width": 200, "height": 20},
         {"role": "listitem", "name": "Later", "offscreen": true, "x": 10, "y": 150, "width": 200, "height": 20}]},
      {"role": "pane", "name": "Canvas", "x": 220, "y": 10, "width": 300, "height": 200,
       "scroll": {"horizontal": 10, "horizontal_view": 25}, "children": [
         {"role": "image", "name": "Chart", "x": 230, "y": 20, "width": 100, "height": 100}]},
      {"role": "list", "name": "Frozen", "x": 10, "y": 220, "width": 200, "height": 100,
       "scroll": {"vertical": 0, "vertical_view": 50, "fails": true}, "children": [
         {"role": "listitem", "name": "Stuck", "x": 10, "y": 220, "width": 200, "height": 20}]},
      {"role": "edit", "name": "Note", "value": "", "x": 10, "y": 340, "width": 200, "height": 24}]})");
}

// A combobox, open, whose drop-down is a list showing 30 of its 300 items
// (a tenth); Item 150 is off screen and cannot scroll itself into view.
Json long_combobox() {
    Json items = Json::array();
    for (int i = 0; i < 300; ++i) {
        Json item{{"role", "listitem"}, {"name", "Item " + std::to_string(i)}, {"selected", false},
                  {"x", 300}, {"y", 276 + (i % 10) * 20}, {"width", 150}, {"height", 20}};
        if (i == 150) {
            item["offscreen"] = true;
            item["scroll_item"] = false;
        }
        items.push_back(std::move(item));
    }
    return {{"role", "combobox"}, {"name", "Long"}, {"expanded", true}, {"x", 300}, {"y", 250}, {"width", 150},
            {"height", 24},
            {"children", Json::array({{{"role", "list"}, {"x", 300}, {"y", 276}, {"width", 150}, {"height", 200},
                                       {"scroll", {{"vertical", 0}, {"vertical_view", 10}}}, {"children", items}}})}};
}

Json log_window() {
    Json w = log_window_base();
    w["controls"].push_back(long_combobox());
    return w;
}

struct ScrollDesktop {
    test::DesktopDir dir;
    mendrel::test::EnvGuard session{
        {"MENDREL_SIM_SESSION", std::to_string(0x54000000u | (uint32_t(::getpid()) & 0xFFFFFF))}};
    std::optional<pd::SimDesktop> sim;
    std::optional<WorkerState> state;

    ScrollDesktop() {
        const std::string program = dir.program("log.exe");
        dir.write({{"programs", {{program, {{"windows", {log_window()}}}}}}});
        sim.emplace(dir.description());
        auto client = init_ui_automation(*sim);
        state.emplace(WorkerState{.uia = std::move(std::get<UiaClient>(client))});
        state->apps.sleep = [](std::chrono::milliseconds d) { Clock::advance(d); };
        StartTarget t;
        t.name = "log";
        t.title = "Log";
        t.kind = "exe";
        t.command_line = program;
        t.target = ProgramTarget{program, {"600"}, std::nullopt};
        auto opened = launch_app(*state, t);
        EXPECT_TRUE(std::holds_alternative<Window>(opened));
    }
    ~ScrollDesktop() { close_app(*state); }

    // The id of the control under a window point.
    uint32_t element(int32_t x, int32_t y) {
        const auto ref = sim->control_at(x, y);
        EXPECT_TRUE(ref);
        return add_element_entry(state->uia, ElementEntry{ControlEntry{ref->window, UiaElement{*ref}}});
    }
    // The id of a control by its child indexes (offscreen ones are never under a point).
    uint32_t element_at_path(std::vector<uint32_t> path) {
        const pd::ControlRef ref{*state->apps.launched_window, std::move(path)};
        return add_element_entry(state->uia, ElementEntry{ControlEntry{ref.window, UiaElement{ref}}});
    }
    const pd::SimScroll& scroll_of(int32_t x, int32_t y) { return *sim->control(*sim->control_at(x, y))->scroll; }
    std::string readiness(uint32_t id, Need need = {}) {
        auto r = element_readiness(state->uia, id, need, *state);
        if (auto* f = std::get_if<Failure>(&r)) return "failed: " + f->message;
        return std::string(std::get<Readiness>(r).word());
    }
    std::string acted(uint32_t id, double x, double y) {
        auto r = scroll_element(state->uia, true, id, x, y, *state);
        if (auto* f = std::get_if<Failure>(&r)) return "failed: " + f->message;
        return std::get<Acted>(r).method;
    }
};

TEST(DesktopScroll, AComboboxItemIsScrolledInTheListInsideIt) {
    ScrollDesktop d;
    auto acted = select_options(d.state->uia, *d.state, d.element_at_path({4}), {"Item 150"});
    ASSERT_TRUE(std::holds_alternative<Failure>(acted));
    EXPECT_EQ(std::get<Failure>(acted), Failure::fail("the item \"Item 150\" could not be scrolled into view"));
    // Without a ScrollItem pattern the list inside is set to the item's
    // place: 150 of the 270 places a first shown item can take.
    const WindowHandle w = *d.state->apps.launched_window;
    EXPECT_NEAR(d.sim->control({w, {4, 0}})->scroll->vertical, 150.0 / 270 * 100, 1e-9);
    EXPECT_EQ(d.sim->control({w, {4}})->scroll->vertical, 0);
}

TEST(DesktopScroll, ThePatternOfTheNearestFittingAncestorScrolls) {
    test::FrozenClock frozen;
    ScrollDesktop d;
    // y = 100 over an item of a list showing half its content, 200 px high: 50 %.
    EXPECT_EQ(d.acted(d.element(50, 15), 0, 100), "scroll");
    EXPECT_DOUBLE_EQ(d.scroll_of(100, 100).vertical, 50);
    EXPECT_EQ(d.scroll_of(100, 100).horizontal, -1);  // that axis is left alone
    EXPECT_EQ(d.acted(d.element(50, 15), 0, 400), "scroll");
    EXPECT_DOUBLE_EQ(d.scroll_of(100, 100).vertical, 100);  // clamped

    // x = 30 over the chart: the canvas shows a quarter of its 300 px width.
    EXPECT_EQ(d.acted(d.element(250, 50), 30, 0), "scroll");
    EXPECT_NEAR(d.scroll_of(400, 150).horizontal, 10 + 30.0 * 100 / (3 * 300), 1e-9);
    EXPECT_DOUBLE_EQ(d.scroll_of(400, 150).vertical, 0);
    // Both axes: the list scrolls only vertically, so the canvas is the owner.
    EXPECT_EQ(d.acted(d.element(250, 50), 30, 10), "scroll");

    // Nothing fitting within the window's tree, or a pattern that fails: the wheel.
    const std::string log_before = d.dir.seen("input.log");
    EXPECT_EQ(d.acted(d.element(50, 350), 0, 100), "wheel");
    EXPECT_NE(d.dir.seen("input.log").substr(log_before.size()).find("mouse 110 352 flags 2048 data -120\n"),
              std::string::npos)
        << d.dir.seen("input.log");
    EXPECT_EQ(d.acted(d.element(50, 225), 0, 100), "wheel");
    EXPECT_DOUBLE_EQ(d.scroll_of(100, 300).vertical, 0);
    EXPECT_EQ(d.acted(d.element(250, 50), 30, 0) , "scroll");
    EXPECT_EQ(d.acted(d.element(50, 15), 30, 0), "wheel");  // horizontal: no list scrolls so
}

TEST(DesktopScroll, ItemsComeIntoViewBeforeTheyAreUsed) {
    test::FrozenClock frozen;
    ScrollDesktop d;
    const uint32_t far = d.element_at_path({0, 1});
    const uint32_t pinned = d.element_at_path({0, 2});
    EXPECT_EQ(d.readiness(far), "ready");
    EXPECT_FALSE(d.sim->control({*d.state->apps.launched_window, {0, 1}})->offscreen);
    // Without the ScrollItem pattern it stays where it is.
    EXPECT_EQ(d.readiness(pinned), "offscreen");
    auto point = element_point(d.state->uia, pinned);
    ASSERT_TRUE(std::holds_alternative<Failure>(point));
    EXPECT_EQ(std::get<Failure>(point).message, "the element has no area on screen (hidden or scrolled away)");
    // A click point brings an item into view as readiness does.
    const uint32_t later = d.element_at_path({0, 3});
    point = element_point(d.state->uia, later);
    ASSERT_TRUE(std::holds_alternative<Point>(point));
    EXPECT_EQ(std::get<Point>(point).x, 110);
    EXPECT_EQ(std::get<Point>(point).y, 160);

    // The wheel needs no cover test over something that scrolls.
    const uint32_t first = d.element(50, 15);
    EXPECT_EQ(d.readiness(first, Need{false, false, PointerNeed::wheel}), "ready");
    EXPECT_TRUE(find_scroll_pattern(d.state->uia.automation, UiaElement{*d.sim->control_at(50, 15)}, 0, 0));
    EXPECT_FALSE(find_scroll_pattern(d.state->uia.automation, UiaElement{*d.sim->control_at(50, 350)}, 0, 100));
}

}  // namespace
}  // namespace mendrel::desktop
