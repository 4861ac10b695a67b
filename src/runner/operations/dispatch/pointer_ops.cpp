// Pointer operations: click, clickAt, hover, drag and scroll.

#include <algorithm>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/operations/dispatch/act_on_element.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/operations/dispatch/operations.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/surfaces/page/input/element_actions.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"
#include "runner/vocabulary/api_text/option_checks.hpp"

namespace mendrel::runner::dispatch {

namespace asio = boost::asio;
using json::Json;

namespace {

// The element action, then the settle pause; null once both went well.
asio::awaitable<StepResult<Json>> act_and_settle(RunContext& run, SelectorAlternatives targets, ElementAction action) {
    // The pause comes only after an action that succeeded; a failed one returns its own error at
    // once.
    if (auto failed = co_await act_on_element(run, std::move(targets), std::move(action))) co_return std::move(*failed);
    if (auto failed = co_await settle_after_action(*run.surface)) co_return std::move(*failed);
    co_return Json(nullptr);
}

// click's checked `count`: 1 when absent, else held to 1..3.
uint32_t click_count(const Json& options) {
    const auto n = json::uint64_member(options, "count").value_or(static_cast<uint64_t>(kClickCount));
    // Clamped while still 64 bits wide, then narrowed: 0 gives 1 and 7 gives 3. Narrowing first
    // would turn 4294967297 into 1 instead of 3.
    return static_cast<uint32_t>(std::clamp<uint64_t>(n, 1, 3));
}

// click's checked `button`: left when absent.
MouseButton click_button(const Json& options) {
    // Any word other than "right" and "middle" also ends as left, so a new button needs its own
    // line here.
    const std::string* word = json::string_member(options, "button");
    if (word && *word == "right") return MouseButton::right;
    if (word && *word == "middle") return MouseButton::middle;
    return MouseButton::left;
}

// Scrolls the page's main frame by the amounts.
asio::awaitable<std::optional<StepError>> scroll_page(const Surface& surface, double x, double y) {
    if (const auto* desktop = surface.desktop()) {
        // The empty first field means no element: the desktop gets the amounts alone.
        desktop::Op op = desktop::Op::Scroll{std::nullopt, x, y};
        auto acted = co_await desktop->steps->act(std::move(op));
        if (!acted.ok()) co_return std::move(acted).error();
        co_return std::nullopt;
    }
    const auto& page = surface.browser()->page;
    auto frames = co_await resolve_frame(*page, false);
    // A failed lookup and an empty frame list end in the same error, which also makes front()
    // below valid.
    if (!frames || frames->frames.empty()) co_return frame_went_away_error(FrameError::gone());
    // The amounts are relative to the current position. The documentElement fallback serves
    // documents without a scrollingElement, and 'instant' overrides a smooth scroll set in the
    // page's CSS, so the position has changed by the time the script returns. Doubled braces are
    // fmt's escape for single ones.
    std::string expression = fmt::format(
        "(() => {{ const s = document.scrollingElement || document.documentElement; s.scrollBy({{ left: {}, top: "
        "{}, behavior: 'instant' }}); }})()",
        threshold_text(x), threshold_text(y));
    auto evaluated = co_await frame_evaluate(*page, frames->frames.front(), std::move(expression), true);
    if (!evaluated.ok()) co_return frame_went_away_error(std::move(evaluated).error());
    co_return std::nullopt;
}

}  // namespace

// Both helpers read the same options object, which is dereferenced without a test: the row has to
// supply one even when the script passes no options.
OpAnswer handle(Op<kOpClick>, RunContext& run, const Args& args) {
    const Json& options = *args.options();
    ElementAction action = act::Click{click_count(options), click_button(options)};
    co_return co_await act_and_settle(run, *args.selectors(0), std::move(action));
}

// Works from coordinates alone, so it can't go through act_and_settle, which needs a selector. It
// gets the surface itself and keeps the same order: one left press, then the pause, each ending
// the step if it fails.
OpAnswer handle(Op<kOpClickAt>, RunContext& run, const Args& args) {
    const double x = args.number(0);
    const double y = args.number(1);
    auto surface = run_surface(run);
    if (!surface.ok()) co_return std::move(surface).error();
    if (auto failed = co_await surface.value().press_button(x, y, 1, MouseButton::left))
        co_return std::move(*failed);
    if (auto failed = co_await settle_after_action(surface.value())) co_return std::move(*failed);
    co_return Json(nullptr);
}

OpAnswer handle(Op<kOpHover>, RunContext& run, const Args& args) {
    ElementAction action = act::Hover{};
    co_return co_await act_and_settle(run, *args.selectors(0), std::move(action));
}

// The action carries a single drop selector while `to` may hold several, so the alternatives are
// narrowed to one before the drag starts. The source keeps all of its alternatives, as
// act_and_settle takes the list.
OpAnswer handle(Op<kOpDrag>, RunContext& run, const Args& args) {
    const SelectorAlternatives& from = *args.selectors(0);
    const SelectorAlternatives& to = *args.selectors(1);
    Selector drop = to.front();
    // A lone target is passed on without waiting for it here. With two, say A and B, where B is
    // the one that shows, the drop becomes B.
    if (to.size() > 1) {
        auto found = co_await wait_for_selector_task(run, to);
        if (!found.ok()) co_return std::move(found).error();
        // Keeps the selector that matched, not the element found, so the drop target is still
        // described by a selector when the action runs.
        drop = std::move(found.value().matched);
    }
    ElementAction action = act::Drag{std::move(drop), {}};
    co_return co_await act_and_settle(run, from, std::move(action));
}

OpAnswer handle(Op<kOpScroll>, RunContext& run, const Args& args) {
    // Read before the selector, and never null.
    const Json& amounts = *args.options();
    // Both amounts are checked before anything moves; when both are bad, the error is the one for
    // x.
    auto x = parse_scroll_pixels(amounts, "x");
    if (!x.ok()) co_return std::move(x).error();
    auto y = parse_scroll_pixels(amounts, "y");
    if (!y.ok()) co_return std::move(y).error();
    // Null when the call gave no selector: the page itself is scrolled, with the same pause
    // afterwards as for an element.
    const SelectorAlternatives* targets = args.selectors(0);
    if (!targets) {
        auto surface = run_surface(run);
        if (!surface.ok()) co_return std::move(surface).error();
        if (auto failed = co_await scroll_page(surface.value(), x.value(), y.value())) co_return std::move(*failed);
        if (auto failed = co_await settle_after_action(surface.value())) co_return std::move(*failed);
        co_return Json(nullptr);
    }
    ElementAction action = act::Scroll{x.value(), y.value()};
    co_return co_await act_and_settle(run, *targets, std::move(action));
}

}  // namespace mendrel::runner::dispatch
