// Pointer operations: click, clickAt, hover, drag and scroll.

#include <algorithm>

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "runner/desktop/desktop_steps.hpp"
#include "runner/dispatch/act_on_element.hpp"
#include "runner/vocabulary/script_operations.hpp"
#include "runner/dispatch/operations.hpp"
#include "runner/page/frames/frames.hpp"
#include "runner/page/input/element_actions.hpp"
#include "runner/run_context/arg_checks.hpp"
#include "runner/selector/selector_text.hpp"

namespace mendrel::runner::dispatch {

namespace asio = boost::asio;
using json::Json;

namespace {

// The element action, then the settle pause; null once both went well.
asio::awaitable<StepResult<Json>> act_and_settle(RunContext& run, SelectorAlternatives targets, ElementAction action) {
    // Both awaits return an error on failure, so a failed action ends the step before the pause.
    // run.surface is dereferenced only after the action has succeeded, and must be set by then.
    if (auto failed = co_await act_on_element(run, std::move(targets), std::move(action))) co_return std::move(*failed);
    if (auto failed = co_await settle_after_action(*run.surface)) co_return std::move(*failed);
    co_return Json(nullptr);
}

// click's `count`: 1 when absent; a whole number written without sign,
// fraction or exponent, held to 1..3.
StepResult<uint32_t> click_count(const Json& options) {
    const Json* count = json::member(options, "count");
    // An explicit null counts as absent, so { count: null } clicks once.
    if (!count || count->is_null()) return 1u;
    // Scripts send their numbers as JSON text, where a whole number without
    // sign reads as an unsigned integer; a value built in memory may be a
    // signed one.
    const bool whole = count->is_number_unsigned() || (count->is_number_integer() && count->get<int64_t>() >= 0);
    if (!whole) return StepError::error(operation_text(kOpClick, ": count must be a positive integer"));
    const auto n = count->get<uint64_t>();
    // Out-of-range counts are clamped, not refused: 0 becomes 1 and 7 becomes 3. The clamp runs in
    // 64 bits before the narrowing; the other way round, 4294967297 would wrap to 1 instead of
    // giving 3.
    return static_cast<uint32_t>(std::clamp<uint64_t>(n, 1, 3));
}

// Scrolls the page's main frame by the amounts.
asio::awaitable<std::optional<StepError>> scroll_page(const Surface& surface, double x, double y) {
    if (const auto* desktop = surface.desktop()) {
        // No element is involved on this path, so the first field stays empty and only the amounts
        // are sent.
        desktop::Op op = desktop::Op::Scroll{std::nullopt, x, y};
        auto acted = co_await desktop->steps->act(std::move(op));
        if (!acted.ok()) co_return std::move(acted).error();
        co_return std::nullopt;
    }
    // Past the desktop branch the surface has to be a browser one, as browser() is dereferenced
    // without a check.
    const auto& page = surface.browser()->page;
    auto frames = co_await resolve_frame(*page, false);
    // The list must be known to hold a frame before front() is used below; no result and an empty
    // list end in the same error.
    if (!frames || frames->frames.empty()) co_return frame_went_away_error(FrameError::gone());
    // The doubled braces are fmt escapes for single ones in the script. scrollingElement can be
    // null, hence the fallback to the root element. 'instant' overrides a page's smooth-scrolling
    // style, so the scroll is done when the evaluation returns and not still animating during the
    // settle pause.
    std::string expression = fmt::format(
        "(() => {{ const s = document.scrollingElement || document.documentElement; s.scrollBy({{ left: {}, top: "
        "{}, behavior: 'instant' }}); }})()",
        threshold_text(x), threshold_text(y));
    auto evaluated = co_await frame_evaluate(*page, frames->frames.front(), std::move(expression), true);
    if (!evaluated.ok()) co_return frame_went_away_error(std::move(evaluated).error());
    co_return std::nullopt;
}

}  // namespace

// Target, option keys, count and button are all read before the action starts, so a malformed call
// fails without touching the page.
OpAnswer op_click(RunContext& run, const Args& args) {
    auto targets = selector_arg(args, 0);
    if (!targets.ok()) co_return std::move(targets).error();
    auto options = check_options_object(args, 1, script_operation(kOpClick).option_keys());
    if (!options.ok()) co_return std::move(options).error();
    auto count = click_count(options.value());
    if (!count.ok()) co_return std::move(count).error();
    auto button = parse_button_arg(json::member(options.value(), "button"));
    if (!button.ok()) co_return std::move(button).error();
    ElementAction action = act::Click{count.value(), button.value()};
    co_return co_await act_and_settle(run, std::move(targets).value(), std::move(action));
}

OpAnswer op_click_at(RunContext& run, const Args& args) {
    const Json& x = arg_at(args, 0);
    const Json& y = arg_at(args, 1);
    if (!x.is_number() || !y.is_number()) co_return StepError::error(operation_text(kOpClickAt, " needs numeric x and y"));
    auto surface = run_surface(run);
    if (!surface.ok()) co_return std::move(surface).error();
    // Coordinates name no element, so this skips act_and_settle: it presses the left button once
    // on the surface and then has to settle by itself.
    if (auto failed = co_await surface.value().press_button(x.get<double>(), y.get<double>(), 1, MouseButton::left))
        co_return std::move(*failed);
    if (auto failed = co_await settle_after_action(surface.value())) co_return std::move(*failed);
    co_return Json(nullptr);
}

OpAnswer op_hover(RunContext& run, const Args& args) {
    auto targets = selector_arg(args, 0);
    if (!targets.ok()) co_return std::move(targets).error();
    ElementAction action = act::Hover{};
    co_return co_await act_and_settle(run, std::move(targets).value(), std::move(action));
}

OpAnswer op_drag(RunContext& run, const Args& args) {
    auto from = selector_arg(args, 0);
    if (!from.ok()) co_return std::move(from).error();
    auto to = selector_arg(args, 1);
    if (!to.ok()) co_return std::move(to).error();
    // Both ends are checked before the wait below, so a refused selector costs no waiting time.
    if (auto refusal = check_browser_selectors(run, from.value())) co_return std::move(*refusal);
    if (auto refusal = check_browser_selectors(run, to.value())) co_return std::move(*refusal);
    Selector drop = to.value().front();
    // The drag takes one drop selector, while its source may keep several alternatives. A single
    // alternative is used as it stands; with two or more, the wait finds which one matches, and
    // that one becomes the drop.
    if (to.value().size() > 1) {
        auto found = co_await wait_for_selector_task(run, to.value());
        if (!found.ok()) co_return std::move(found).error();
        drop = std::move(found.value().matched);
    }
    ElementAction action = act::Drag{std::move(drop), {}};
    co_return co_await act_and_settle(run, std::move(from).value(), std::move(action));
}

OpAnswer op_scroll(RunContext& run, const Args& args) {
    auto amounts = check_options_object(args, 1, script_operation(kOpScroll).option_keys());
    if (!amounts.ok()) co_return std::move(amounts).error();
    // Missing options pass the check above as null. A click can do without them, but a scroll has
    // no default distance.
    if (amounts.value().is_null()) co_return StepError::error(operation_text(kOpScroll, " needs how far, such as { y: 400 }"));
    auto x = parse_scroll_pixels(amounts.value(), "x");
    if (!x.ok()) co_return std::move(x).error();
    auto y = parse_scroll_pixels(amounts.value(), "y");
    if (!y.ok()) co_return std::move(y).error();
    // A null first argument selects the page itself: app.scroll(null, { y: 400 }) scrolls the main
    // frame, while a selector there scrolls that element. The amounts are already parsed, so both
    // forms report bad ones alike.
    if (arg_at(args, 0).is_null()) {
        auto surface = run_surface(run);
        if (!surface.ok()) co_return std::move(surface).error();
        if (auto failed = co_await scroll_page(surface.value(), x.value(), y.value())) co_return std::move(*failed);
        if (auto failed = co_await settle_after_action(surface.value())) co_return std::move(*failed);
        co_return Json(nullptr);
    }
    auto targets = selector_arg(args, 0);
    if (!targets.ok()) co_return std::move(targets).error();
    ElementAction action = act::Scroll{x.value(), y.value()};
    co_return co_await act_and_settle(run, std::move(targets).value(), std::move(action));
}

}  // namespace mendrel::runner::dispatch
