#pragma once
// The element actions of the script API (click, hover, fill, clear, check,
// select, scroll, drag) with what each carries; the page and the desktop
// both carry them out.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "runner/surfaces/page/input/mouse.hpp"
#include "runner/vocabulary/selector/selector.hpp"

namespace mendrel::runner {

namespace act {

struct Click {
    uint32_t count = 1;  // 1 to 3
    MouseButton button = MouseButton::left;
};
struct Hover {};
struct Fill {
    std::string text;
    bool secret = false;  // the text is one of the test's secrets
};
struct Clear {};
struct Check {
    bool checked = true;
};
struct Select {
    std::vector<std::string> options;  // wanted option texts, in the test's order
    bool secret = false;               // a wanted text is one of the test's secrets
};
struct Scroll {
    double dx = 0;  // CSS pixels
    double dy = 0;
};
struct Drag {
    Selector to;
    std::string to_description;  // the drop target's display form
};

}  // namespace act

using ElementAction =
    std::variant<act::Click, act::Hover, act::Fill, act::Clear, act::Check, act::Select, act::Scroll, act::Drag>;

}  // namespace mendrel::runner
