#pragma once
// What a step acts on (the run's current browser page, or the desktop
// through its worker) and what locating an element there found.

#include <memory>
#include <string>
#include <variant>

#include "desktop/records.hpp"
#include "runner/page/page.hpp"
#include "runner/desktop/desktop_error.hpp"
#include "runner/page/frames/frames.hpp"

namespace mendrel::runner {

struct Surface {
    struct Browser {
        std::shared_ptr<Page> page;
    };
    struct Desktop {
        std::shared_ptr<WorkerLink> worker;
    };
    std::variant<Browser, Desktop> kind;

    const Browser* browser() const { return std::get_if<Browser>(&kind); }
    const Desktop* desktop() const { return std::get_if<Desktop>(&kind); }
};

// Where an image template matched a screenshot of the surface.
struct ImageMatch {
    std::string template_name;
    double score = 0;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Located {
    struct Page {
        ElementHandle element;
    };
    struct Desktop {
        desktop::Element element;
    };
    using Image = ImageMatch;
    std::variant<Page, Desktop, Image> kind;

    const Page* page() const { return std::get_if<Page>(&kind); }
    const Desktop* desktop() const { return std::get_if<Desktop>(&kind); }
    const Image* image() const { return std::get_if<Image>(&kind); }
};

inline constexpr const char* kOtherTarget = "element of another target";

}  // namespace mendrel::runner
