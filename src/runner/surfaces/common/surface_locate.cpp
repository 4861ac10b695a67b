// The surface's element search: one attempt (page elements, desktop
// elements, image templates on a screenshot), the waits for a state, and
// mouse presses.

#include <chrono>
#include <cmath>
#include <functional>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/error.hpp"
#include "core/heavy_pool.hpp"
#include "core/off_runtime.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/engines/image/template_match.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/locate/selector_wait.hpp"
#include "runner/surfaces/page/input/page_input.hpp"
#include "runner/surfaces/common/screenshot.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"
#include "runner/surfaces/common/surface.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kImagePause = 150ms;
constexpr auto kDesktopPause = 150ms;

using Found = StepResult<std::optional<Located>>;

RunControl& control_of(const Surface& surface) {
    if (const auto* desk = surface.desktop()) return desk->steps->run_control();
    return *surface.browser()->page->run_control;
}

std::optional<StepError> refusal(const Surface& surface, const Selector& selector) {
    if (auto refused = refuse_desktop_selector(surface, selector)) return StepError::error(std::move(*refused));
    return std::nullopt;
}

// Told with the wait's own budget, as every wait's failure is.
StepError timed_out(const Selector& selector, const char* word, Clock::time_point start, Clock::time_point deadline) {
    return StepError::fail(
        fmt::format("{} did not become {} within {}", describe_selector(selector), word, wait_budget_text(start, deadline)));
}

// Screenshot pixels per CSS pixel; 1 whatever goes wrong reading it.
asio::awaitable<double> page_scale(const Page& page) {
    auto ratio = co_await page_evaluate(page, std::string("window.devicePixelRatio || 1"));
    if (!ratio.ok() || !ratio.value().is_number()) co_return 1.0;
    const double v = ratio.value().get<double>();
    co_return std::isfinite(v) && v > 0 ? v : 1.0;
}

// The decoding and the search run on the heavy pool: a search of a large
// screenshot takes seconds, which no runtime thread may spend. The search
// is asked between rows whether the wait or the run is over, so the run
// does not overrun its deadline by the rest of a search.
// A search given up at `until` (the run going on), in its capture or in
// its search, sets *cut when given: it found nothing, and saw nothing
// either.
asio::awaitable<Found> locate_image(const Surface& surface, const sel::Image& image, const TestFiles& files,
                                    Clock::time_point until, bool* cut = nullptr) {
    auto templ = co_await off_runtime(heavy_pool(), [&] { return load_template_image(image.image, files); });
    if (!templ.ok()) co_return std::move(templ).error();
    RunControl& control = control_of(surface);
    auto give_up = [&]() -> Found {
        if (control.check_deadline()) return StepError::aborted();
        if (cut) *cut = true;
        return std::optional<Located>();
    };
    // A large page's capture takes the browser a while, more on a busy
    // machine: the run's deadline, or the wait's, ends the wait for it. (A
    // request to the desktop worker has deadlines of its own that end a
    // stuck worker.)
    const auto stop_at = std::min(control.deadline(), until);
    StepResult<std::string> shot = StepError::aborted();
    if (surface.browser()) {
        auto raced = co_await (capture_page_pixels(surface) || Clock::sleep_until(stop_at));
        if (raced.index() != 0) co_return give_up();
        shot = std::move(std::get<0>(raced));
    } else {
        shot = co_await capture_page_pixels(surface);
    }
    if (!shot.ok()) co_return std::move(shot).error();
    std::string png = std::move(shot).value();
    double scale = 1.0;
    if (surface.browser()) {
        auto raced = co_await (page_scale(*surface.browser()->page) || Clock::sleep_until(stop_at));
        if (raced.index() != 0) co_return give_up();
        scale = std::get<0>(raced);
    }
    struct Searched {
        std::optional<TemplateMatch> match;
        std::optional<StepError> error;
        bool stopped = false;
    };
    const auto stopped_now = [&] {
        // A look due at the wait's deadline is still whole.
        const auto now = Clock::now();
        return control.stop_requested() || now >= control.deadline() || now > until;
    };
    auto search = [&]() -> Searched {
        RgbaImage screen;
        if (stopped_now()) return Searched{std::nullopt, std::nullopt, true};
        const std::function<bool()> stopped = stopped_now;
        // The decode of a large screenshot takes a while too: a capture that
        // came just before the wait's end does not hold it past that end.
        try {
            screen = decode_png(std::string_view(png), stopped);
        } catch (const DecodeStopped&) {
            return Searched{std::nullopt, std::nullopt, true};
        } catch (const Error& e) {
            return Searched{std::nullopt, StepError::error(fmt::format("{}: {}", kOpScreenshot, e.display()))};
        }
        std::string().swap(png);  // the encoded bytes are done with
        try {
            return Searched{match_template(screen, templ.value(), image.threshold, stopped)};
        } catch (const MatchStopped&) {
            return Searched{std::nullopt, std::nullopt, true};
        } catch (const Error& e) {
            return Searched{std::nullopt, StepError::error(e.display())};
        }
    };
    auto searched = co_await off_runtime(heavy_pool(), search);
    if (searched.error) co_return std::move(*searched.error);
    if (searched.stopped) co_return give_up();
    if (!searched.match) co_return std::optional<Located>();
    const TemplateMatch& match = *searched.match;
    co_return std::optional<Located>(
        Located{ImageMatch{image.image, match.score, match.x, match.y, match.width, match.height, scale}});
}

// Whether a wait in this mode is over with what the last search found.
bool reached(WaitMode mode, const std::optional<Located>& found, bool visible) {
    switch (mode) {
        case WaitMode::Visible: return found && visible;
        case WaitMode::Present: return found.has_value();
        case WaitMode::Hidden: return !found || !visible;
    }
    return false;
}

SelectorState page_state(WaitMode mode) {
    switch (mode) {
        case WaitMode::Visible: return SelectorState::Visible;
        case WaitMode::Present: return SelectorState::Attached;
        case WaitMode::Hidden: return SelectorState::Hidden;
    }
    return SelectorState::Visible;
}

}  // namespace

std::optional<std::string> refuse_desktop_selector(const Surface& surface, const Selector& selector) {
    return refuse_desktop_selector(surface.desktop() != nullptr, selector);
}

const char* wait_mode_word(WaitMode mode) {
    switch (mode) {
        case WaitMode::Visible: return "visible";
        case WaitMode::Present: return "present";
        case WaitMode::Hidden: return "hidden";
    }
    return "visible";
}

StepResult<RgbaImage> load_template_image(const std::string& name, const TestFiles& files) {
    auto entry = files.find(name);
    if (entry == files.end()) return StepError::error(fmt::format("{} is not one of the test's files", name));
    auto bytes = file_value_bytes(entry->second);
    if (!bytes.ok()) return StepError::error(fmt::format("{}: {}", name, bytes.error()));
    try {
        return decode_png(std::span<const uint8_t>(bytes.value()));
    } catch (const Error& e) {
        return StepError::error(fmt::format("{}: {}", name, e.display()));
    }
}

asio::awaitable<Found> Surface::locate(const Selector& selector, const TestFiles& files,
                                       Clock::time_point until) const {
    if (auto refused = refusal(*this, selector)) co_return std::move(*refused);
    if (const auto* image = selector.as<sel::Image>()) co_return co_await locate_image(*this, *image, files, until);
    if (const auto* b = browser()) {
        auto found = co_await locate_element(*b->page, selector);
        if (!found.ok()) co_return std::move(found).error();
        if (!found.value()) co_return std::optional<Located>();
        co_return std::optional<Located>(Located{Located::Page{std::move(*found.value())}});
    }
    auto found = co_await desktop()->steps->find(selector);
    if (!found.ok()) co_return std::move(found).error();
    if (!found.value()) co_return std::optional<Located>();
    co_return std::optional<Located>(Located{Located::Desktop{std::move(*found.value())}});
}

asio::awaitable<Found> Surface::wait_for(Clock::time_point deadline, const Selector& selector, const TestFiles& files,
                                         WaitMode mode, std::optional<Clock::time_point> set_at) const {
    if (auto refused = refusal(*this, selector)) co_return std::move(*refused);
    const bool image = selector.as<sel::Image>() != nullptr;
    if (!image && browser()) {
        auto found = co_await poll_in_frame(deadline, browser()->page, selector, page_state(mode),
                                            describe_selector(selector), set_at);
        if (!found.ok()) co_return std::move(found).error();
        if (!found.value()) co_return std::optional<Located>();
        co_return std::optional<Located>(Located{Located::Page{std::move(*found.value())}});
    }
    // Image templates on either surface, and desktop elements: each attempt
    // only once the run may still go on (a cancelled or failed run, or a
    // passed phase deadline, stops the wait before its next request).
    RunControl& control = control_of(*this);
    const auto start = Clock::now();
    // Every attempt is given up at the deadline: a search of a large picture
    // takes seconds, and the wait ends at its own time. Only a wait whose
    // deadline has passed before it began (a timeout of 0) makes its one
    // attempt whole.
    const bool whole = deadline <= start;
    for (;;) {
        if (control.check_deadline()) co_return StepError::aborted();
        const auto until = whole ? Clock::time_point::max() : deadline;
        bool cut = false;
        Found found = std::optional<Located>();
        if (image)
            found = co_await locate_image(*this, *selector.as<sel::Image>(), files, until, &cut);
        else
            found = co_await locate(selector, files, until);
        if (!found.ok()) co_return std::move(found).error();
        // A search cut short at the deadline tells nothing: above all not
        // that the template is gone.
        if (cut) co_return timed_out(selector, wait_mode_word(mode), set_at.value_or(start), deadline);
        // A template match counts as visible: it is on the screenshot.
        const bool visible = found.value() && (image || found.value()->desktop()->element.visible);
        if (reached(mode, found.value(), visible)) co_return std::move(found).value();
        const auto now = Clock::now();
        if (now >= deadline) co_return timed_out(selector, wait_mode_word(mode), set_at.value_or(start), deadline);
        if (image) {
            co_await Clock::sleep(std::min<Clock::duration>(kImagePause, deadline - now));
        } else {
            co_await Clock::sleep(kDesktopPause);
        }
    }
}

asio::awaitable<std::optional<StepError>> Surface::press_button(double x, double y, uint32_t count,
                                                                MouseButton button) const {
    if (const auto* b = browser()) {
        PageInput input(b->page);
        const MousePoint at{x, y};
        if (auto failed = co_await mouse_move(input, "mouseMoved", at, 0)) co_return input_step_error(*failed);
        if (auto failed = co_await mouse_click(input, at, button, count)) co_return input_step_error(*failed);
        co_return std::nullopt;
    }
    desktop::Op op = desktop::Op::ClickAt{x, y, count};
    if (button != MouseButton::left) op = desktop::Op::ClickAtButton{x, y, count, std::string(mouse_button_name(button))};
    auto answer = co_await desktop()->steps->request_ack(std::move(op));
    if (!answer.ok()) co_return std::move(answer).error();
    co_return std::nullopt;
}

}  // namespace mendrel::runner
