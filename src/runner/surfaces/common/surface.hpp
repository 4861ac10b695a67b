#pragma once
// What a step acts on (a page of the run, or the desktop through the
// desktop run) and what locating an element there found. The surface's
// operations (locate, wait, press, and the table, snapshot and location
// reads) are written once for both; the run teardown, not the surface, ends
// the page side or the desktop.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "desktop/worker_records.hpp"
#include "runner/engines/image/png.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/surfaces/page/input/mouse.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/selector/selector.hpp"
#include "documents/objects/files.hpp"

namespace mendrel::runner {

class BrowserContext;
class DesktopSteps;
class PageList;

// The test's files by exact name; image templates are looked up here.
using TestFiles = std::map<std::string, documents::FileContent>;

// The state a wait waits for.
enum class WaitMode : uint8_t { Visible = 0, Present = 1, Hidden = 2 };

// "visible", "present", "hidden": the words of the image and desktop waits
// (the page's own wait says "attached" for Present).
const char* wait_mode_word(WaitMode mode);

// Where an image template matched a screenshot of the surface.
struct ImageMatch {
    std::string template_name;
    double score = 0;
    uint32_t x = 0;  // top-left corner, screenshot pixels
    uint32_t y = 0;
    uint32_t width = 0;  // the template's size
    uint32_t height = 0;
    // Screenshot pixels per page CSS pixel when it matched; 1 on the desktop.
    double scale = 1.0;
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

// A table as read, with the frame label of the page element it came from
// (none on the desktop and in the main frame).
struct TableRead {
    desktop::TableData table;
    std::optional<std::string> frame_label;
};

struct Surface {
    struct Browser {
        // The page acted on; the surface does not own it.
        std::shared_ptr<Page> page;
        // The run's context (page list, events, files, guard proxy); it
        // outlives every surface of the run. Absent for a bare page.
        BrowserContext* context = nullptr;
    };
    struct Desktop {
        std::shared_ptr<DesktopSteps> steps;
    };
    std::variant<Browser, Desktop> kind;

    const Browser* browser() const { return std::get_if<Browser>(&kind); }
    const Desktop* desktop() const { return std::get_if<Desktop>(&kind); }

    // One attempt at the selector, no waiting: a page element, a desktop
    // element, an image-template match, or nothing. A template search still
    // going at `until` (or when the run must stop) is given up: nothing.
    boost::asio::awaitable<StepResult<std::optional<Located>>> locate(
        const Selector& selector, const TestFiles& files,
        Clock::time_point until = Clock::time_point::max()) const;
    // Searches until the selector is visible, present or hidden, or the
    // deadline passes: Fail "{selector} did not become {word} within {s}s",
    // the seconds from `set_at` (the instant the deadline was counted from;
    // the wait's own start when not given). Nothing when hidden with no match.
    boost::asio::awaitable<StepResult<std::optional<Located>>> wait_for(
        Clock::time_point deadline, const Selector& selector, const TestFiles& files, WaitMode mode,
        std::optional<Clock::time_point> set_at = std::nullopt) const;
    // Presses the button `count` times at (x, y) in the surface's coordinates;
    // nothing on success.
    boost::asio::awaitable<std::optional<StepError>> press_button(double x, double y, uint32_t count,
                                                                  MouseButton button) const;

    // The table the selector designates (waiting on a page, up to the
    // deadline, for a visible match).
    boost::asio::awaitable<StepResult<TableRead>> read_table(const Selector& selector,
                                                             Clock::time_point deadline) const;
    // The accessibility tree of the page and its readable frames, or the
    // worker's tree of the desktop.
    boost::asio::awaitable<StepResult<json::Json>> snapshot() const;
    // The location summary: {url, title[, page, pages]} of a page,
    // {app, title} of the desktop. Never fails.
    boost::asio::awaitable<json::Json> pages() const;
};

// Why the selector does not suit the surface; none when it does.
std::optional<std::string> refuse_desktop_selector(const Surface& surface, const Selector& selector);

// An image template of the test's files, decoded.
StepResult<RgbaImage> load_template_image(const std::string& name, const TestFiles& files);

// New handles of the list's pages not marked closed, in list order; the
// caller holds the list's lock.
std::vector<std::shared_ptr<Page>> collect_open_pages(const PageList& list);

inline constexpr const char* kOtherTarget = "element of another target";

}  // namespace mendrel::runner
