/*
 * Carries one element action from a list of selector alternatives to the page or the desktop.
 * act_on_element settles on one target, waiting through wait_for_selector_task only when there are
 * several to choose from, refuses selectors the surface cannot take, and then follows one of three
 * routes: an image match, the page's input or the desktop steps. Success is an empty optional;
 * anything else is the step's error, passed on as it came or reworded when a wait ran out.
 * settle_after_action stands apart: act_on_element does not call it, so the pause is left to the
 * caller.
 */
#include "runner/operations/dispatch/act_on_element.hpp"

#include <chrono>

#include <fmt/format.h>

#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/input/action_waits.hpp"
#include "runner/surfaces/page/input/page_input.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner::dispatch {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The desktop's settle pause: fixed, whatever the deadlines say.
constexpr auto kDesktopSettle = 250ms;

bool is_image(const Selector& selector) { return selector.as<sel::Image>() != nullptr; }

// An image template on either surface: waits for its match, then presses
// or hovers at the match's centre in the surface's coordinates.
asio::awaitable<std::optional<StepError>> act_on_image(const RunContext& run, const Surface& surface,
                                                       Clock::time_point deadline, const Selector& target,
                                                       const ElementAction& action) {
    auto waited = co_await surface.wait_for(deadline, target, run.test->files, WaitMode::Visible);
    if (!waited.ok()) {
        // Running out of time is the template never matching.
        if (waited.error().kind == StepError::Kind::Fail && Clock::now() >= deadline)
            co_return StepError::fail(fmt::format("no image template matches {}", describe_selector(target)));
        co_return std::move(waited).error();
    }
    // A wait can also succeed with no element, or with one that carries no image match; both count
    // as no match.
    const ImageMatch* match = waited.value() ? waited.value()->image() : nullptr;
    if (!match) co_return StepError::fail(fmt::format("no image template matches {}", describe_selector(target)));
    // The centre is taken in the match's own units and then divided by the scale: x 100, width 40
    // and scale 2 give (100 + 20) / 2 = 60. A scale of zero or less counts as 1, which also rules
    // out a division by zero.
    const double scale = match->scale > 0 ? match->scale : 1.0;
    const double x = (match->x + match->width * 0.5) / scale;
    const double y = (match->y + match->height * 0.5) / scale;
    if (const auto* click = std::get_if<act::Click>(&action))
        co_return co_await surface.press_button(x, y, click->count, click->button);
    if (std::holds_alternative<act::Hover>(action)) {
        const auto* browser = surface.browser();
        if (!browser) co_return StepError::error(operation_text(kOpHover, " on an image template selector is for browser tests"));
        PageInput input(browser->page);
        const MousePoint at{x, y};
        if (auto failed = co_await mouse_move(input, "mouseMoved", at, 0)) co_return input_step_error(*failed);
        co_return std::nullopt;
    }
    co_return StepError::error(
        fmt::format("{} is an image template selector and supports click and hover only", describe_selector(target)));
}

}  // namespace

StepResult<Surface> run_surface(const RunContext& run) {
    if (!run.surface) return StepError::error("no page is open");
    return *run.surface;
}

asio::awaitable<StepResult<WaitFound>> wait_for_selector_task(RunContext& run,
                                                              const SelectorAlternatives& alternatives) {
    const auto deadline = default_wait_deadline(*run.control);
    auto waited = co_await wait_for_selector(deadline, run, alternatives, WaitState::Visible);
    if (!waited.ok()) {
        // The wait's own time-out reads as the action's missing element;
        // other failures (a closed page among them) keep their text.
        if (waited.error().kind == StepError::Kind::Fail && Clock::now() >= deadline)
            co_return StepError::fail(fmt::format("no visible element matches {}", alternatives_text(alternatives)));
        co_return std::move(waited).error();
    }
    // Points into waited, which therefore has to outlive the move at the end.
    auto* found = std::get_if<WaitFound>(&waited.value());
    if (!found) co_return StepError::fail(fmt::format("no element matches {}", alternatives_text(alternatives)));
    if (const auto* page = found->element.page(); page && page->element.frame_label)
        run.in_frame_slot.set(page->element.frame_label);
    co_return std::move(*found);
}

// The alternatives and the action are taken by value, so the coroutine's frame owns them across
// every suspension; run is a reference and must outlive the task.
asio::awaitable<std::optional<StepError>> act_on_element(RunContext& run, SelectorAlternatives targets,
                                                         ElementAction action) {
    auto surface_of = run_surface(run);
    // The emptiness test also guards targets[0] below.
    if (!surface_of.ok() || targets.empty()) co_return StepError::error("no page is open");
    const Surface surface = std::move(surface_of).value();
    const auto deadline = default_wait_deadline(*run.control);

    Selector target = targets[0];
    // A single alternative is not waited for here: it goes on with the deadline, and the route
    // that acts on it does the waiting. Several must first be narrowed to the one that showed a
    // visible element.
    if (targets.size() > 1) {
        auto found = co_await wait_for_selector_task(run, targets);
        if (!found.ok()) co_return std::move(found).error();
        target = std::move(found.value().matched);
    }

    if (auto refused = refuse_desktop_selector(surface, target)) co_return StepError::error(std::move(*refused));
    // Points into action, so its last use has to come before action is moved into either of the
    // calls at the end.
    const auto* drag = std::get_if<act::Drag>(&action);
    if (drag) {
        if (auto refused = refuse_desktop_selector(surface, drag->to)) co_return StepError::error(std::move(*refused));
    }
    if (is_image(target)) co_return co_await act_on_image(run, surface, deadline, target, action);
    if (drag && is_image(drag->to))
        co_return StepError::error(
            fmt::format("{} is an image template selector and cannot be a drag target", describe_selector(drag->to)));

    if (const auto* browser = surface.browser()) {
        auto acted = co_await fill_or_select(deadline, browser->page, target, std::move(action));
        if (!acted.ok()) co_return std::move(acted).error();
        co_return std::nullopt;
    }
    // Rests on a surface without a browser having a desktop.
    co_return co_await surface.desktop()->steps->element_action(deadline, std::move(target), std::move(action));
}

asio::awaitable<std::optional<StepError>> settle_after_action(const Surface& surface) {
    // Only the page's pause can report an error; the desktop's sleep always ends in success.
    if (const auto* browser = surface.browser()) {
        auto paused = co_await page_pause(*browser->page);
        if (!paused.ok()) co_return std::move(paused).error();
        co_return std::nullopt;
    }
    co_await Clock::sleep(kDesktopSettle);
    co_return std::nullopt;
}

}  // namespace mendrel::runner::dispatch
