// `select` in the worker on a described desktop: how a list is known to
// take several selections, items whose selection only the accessibility
// state tells, the ways a combobox's drop-down is opened, and an item that
// cannot be brought into view.

#include <gtest/gtest.h>

#include "support/worker_child.hpp"

namespace mendrel::test {
namespace {

using json::Json;

Json select_program() {
    return Json::parse(R"({"windows": [
      {"title": "Picker", "x": 0, "y": 0, "width": 800, "height": 600, "controls": [
        {"role": "list", "name": "ByState", "legacy_state": 16777216, "x": 10, "y": 10, "width": 120, "height": 80,
         "children": [
           {"role": "listitem", "name": "A", "selected": true, "x": 10, "y": 10, "width": 120, "height": 20},
           {"role": "listitem", "name": "B", "selected": true, "x": 10, "y": 30, "width": 120, "height": 20},
           {"role": "listitem", "name": "C", "selected": false, "x": 10, "y": 50, "width": 120, "height": 20}]},
        {"role": "list", "name": "ByStyle", "class": "WindowsForms10.LISTBOX.app", "style": 8,
         "x": 150, "y": 10, "width": 120, "height": 80, "children": [
           {"role": "listitem", "name": "One", "selected": false, "x": 150, "y": 10, "width": 120, "height": 20},
           {"role": "listitem", "name": "Two", "selected": false, "x": 150, "y": 30, "width": 120, "height": 20}]},
        {"role": "list", "name": "Plain", "class": "ListBox", "x": 290, "y": 10, "width": 120, "height": 80,
         "children": [
           {"role": "listitem", "name": "Left", "selected": false, "x": 290, "y": 10, "width": 120, "height": 20},
           {"role": "listitem", "name": "Right", "selected": false, "x": 290, "y": 30, "width": 120, "height": 20}]},
        {"role": "list", "name": "Legacy", "multiple": true, "x": 430, "y": 10, "width": 120, "height": 80,
         "children": [
           {"role": "listitem", "name": "Kept", "legacy_state": 2, "x": 430, "y": 10, "width": 120, "height": 20},
           {"role": "listitem", "name": "Extra", "legacy_state": 0, "x": 430, "y": 30, "width": 120, "height": 20}]},
        {"role": "list", "name": "Stuck", "scroll": false, "x": 570, "y": 10, "width": 120, "height": 80,
         "children": [
           {"role": "listitem", "name": "Apple", "selected": false, "x": 570, "y": 10, "width": 120, "height": 20},
           {"role": "listitem", "name": "Banana", "selected": false, "offscreen": true, "scroll_item": false,
            "x": 570, "y": 200, "width": 120, "height": 20}]},
        {"role": "combobox", "name": "Fruit", "value": "", "expanded": false, "expand_pattern": false,
         "x": 10, "y": 200, "width": 150, "height": 24, "children": [
           {"role": "button", "name": "Open", "x": 140, "y": 200, "width": 20, "height": 24,
            "invoke": {"toggle_dropdown": true}},
           {"role": "listitem", "name": "Pear", "selected": false, "x": 10, "y": 226, "width": 150, "height": 20},
           {"role": "listitem", "name": "Plum", "selected": false, "x": 10, "y": 246, "width": 150, "height": 20}]},
        {"role": "combobox", "name": "Stiff", "value": "", "expanded": false, "expand_fails": true,
         "x": 200, "y": 200, "width": 150, "height": 24, "children": [
           {"role": "listitem", "name": "Fig", "selected": false, "x": 200, "y": 226, "width": 150, "height": 20}]},
        {"role": "list", "name": "Long", "item_container": true, "x": 10, "y": 300, "width": 120, "height": 80,
         "children": [
           {"role": "listitem", "name": "Seen", "selected": false, "x": 10, "y": 300, "width": 120, "height": 20},
           {"role": "listitem", "name": "Later", "selected": false, "virtualized": true,
            "x": 10, "y": 320, "width": 120, "height": 20}]},
        {"role": "radiobutton", "name": "Mute", "selected": false, "selection_unreadable": true,
         "x": 200, "y": 300, "width": 80, "height": 20},
        {"role": "text", "name": "Flat", "x": 400, "y": 400, "width": 0, "height": 20}]}]})");
}

struct SelectDesktop {
    DesktopDir dir;
    std::string program = dir.program("picker.exe");
    SelectDesktop() { dir.write({{"programs", {{program, select_program()}}}}); }
};

struct Worker {
    WorkerChild child;
    explicit Worker(const SelectDesktop& d) : child(d.dir) {
        child.call(Json::object({{"id", 1}, {"op", "set_profiles"},
                                 {"profiles", {{"Picker", {{"app", d.program}, {"args", {"600"}}}}}}})
                       .dump());
        const Json opened = child.call(R"({"id":2,"op":"open","app":"picker","context":"test smoke"})");
        EXPECT_TRUE(opened.contains("ok")) << opened;
    }
    Json element(const char* name) {
        return child.call(Json::object({{"id", 3}, {"op", "find"}, {"query", {{"name", name}}}}).dump())["ok"];
    }
    Json select(const char* name, const Json& options) {
        return child.call(
            Json::object({{"id", 4}, {"op", "select"}, {"element", element(name)["id"]}, {"options", options}}).dump());
    }
};

// The input since `from`, as the desktop logged it.
std::string input_since(const SelectDesktop& d, size_t& from) {
    const std::string all = d.dir.seen("input.log");
    const std::string out = all.substr(std::min(from, all.size()));
    from = all.size();
    return out;
}

TEST(DesktopWorkerSelect, SeveralSelectionsByStateOrStyle) {
    SelectDesktop d;
    Worker w(d);
    size_t at = 0;
    input_since(d, at);
    // The accessibility state says the list takes several: A is clicked to
    // deselect it and C to select it, each with Control held; B is left.
    EXPECT_EQ(w.select("ByState", {"B", "C"})["ok"], Json::parse(R"({"method":"click","selected":["B","C"]})"));
    std::string input = input_since(d, at);
    EXPECT_NE(input.find("mouse 70 20 flags 2"), std::string::npos) << input;
    EXPECT_NE(input.find("mouse 70 60 flags 2"), std::string::npos) << input;
    EXPECT_EQ(input.find("mouse 70 40 flags 2"), std::string::npos) << input;
    EXPECT_NE(input.find("key vk 17 down"), std::string::npos) << input;
    // A native list box whose style allows several.
    EXPECT_EQ(w.select("ByStyle", {"One", "Two"})["ok"], Json::parse(R"({"method":"click","selected":["One","Two"]})"));
    // A list box without such a style takes one.
    EXPECT_EQ(w.select("Plain", {"Left", "Right"})["ok"],
              Json::parse(R"({"method":"none","refused":{"combobox":false,"refused":"single"}})"));
}

TEST(DesktopWorkerSelect, TheAccessibilityStateTellsWhatIsSelected) {
    SelectDesktop d;
    Worker w(d);
    size_t at = 0;
    input_since(d, at);
    // Kept has no SelectionItem pattern; its state's selected bit counts,
    // so it is clicked to leave the selection, and Extra to join it.
    w.select("Legacy", {"Extra"});
    const std::string input = input_since(d, at);
    EXPECT_NE(input.find("mouse 490 20 flags 2"), std::string::npos) << input;
    EXPECT_NE(input.find("mouse 490 40 flags 2"), std::string::npos) << input;
}

TEST(DesktopWorkerSelect, DropDownsOpenTheFirstWayThatWorks) {
    SelectDesktop d;
    Worker w(d);
    size_t at = 0;
    input_since(d, at);
    // No ExpandCollapse pattern: the drop-down button is invoked, and only
    // the item is clicked.
    EXPECT_EQ(w.select("Fruit", {"plum"})["ok"], Json::parse(R"({"method":"click","selected":["Plum"]})"));
    std::string input = input_since(d, at);
    EXPECT_NE(input.find("mouse 85 256 flags 2"), std::string::npos) << input;
    EXPECT_EQ(input.find("mouse 85 212 flags 2"), std::string::npos) << input;
    // Expand fails and there is no button: the control itself is clicked.
    EXPECT_EQ(w.select("Stiff", {"Fig"})["ok"], Json::parse(R"({"method":"click","selected":["Fig"]})"));
    input = input_since(d, at);
    EXPECT_NE(input.find("mouse 275 212 flags 2"), std::string::npos) << input;
    EXPECT_NE(input.find("mouse 275 236 flags 2"), std::string::npos) << input;
}

TEST(DesktopWorkerSelect, ItemsNotCreatedYetAreFoundByTheirExactName) {
    SelectDesktop d;
    Worker w(d);
    EXPECT_EQ(w.select("Long", {"Nowhere"})["ok"],
              Json::parse(R"({"method":"none","refused":{"option":"Nowhere","options":["Seen"],"refused":"missing"}})"));
    // Only the exact name reaches an item the list has not created.
    EXPECT_EQ(w.select("Long", {"later"})["ok"]["refused"]["refused"], "missing");
    EXPECT_EQ(w.select("Long", {"Later"})["ok"], Json::parse(R"({"method":"click","selected":["Later"]})"));
}

TEST(DesktopWorkerSelect, AnItemThatStaysOutOfView) {
    SelectDesktop d;
    Worker w(d);
    EXPECT_EQ(w.select("Stuck", {"Banana"})["err"],
              Json::parse(R"({"kind":"fail","message":"the item \"Banana\" could not be scrolled into view"})"));
    // A radio button that cannot tell its state counts as unchecked.
    EXPECT_EQ(w.child.call(Json::object({{"id", 6}, {"op", "check"}, {"element", w.element("Mute")["id"]}, {"checked", true},
                                         {"click", false}}).dump())["ok"],
              Json::parse(R"({"checked":"false","method":"none"})"));
    // An element without area has nothing to turn the wheel over.
    const Json flat = w.element("Flat");
    EXPECT_EQ(w.child.call(Json::object({{"id", 5}, {"op", "scroll"}, {"element", flat["id"]}, {"x", 0}, {"y", 100}}).dump())["err"],
              Json::parse(R"({"kind":"fail","message":"the element has no area on screen to turn the wheel over"})"));
}

}  // namespace
}  // namespace mendrel::test
