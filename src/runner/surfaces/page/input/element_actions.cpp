/*
 * Sends an element action to its handler, and carries out click, hover and wheel scrolling itself.
 * These three begin with the pointer check, whose error ends the action, and click and scroll then
 * send their input at the point it returned. Scrolling also reads the scroll positions before and
 * after the wheel event, to return once they have come to rest. The remaining actions go to their
 * own functions with the same context and target.
 */
#include "runner/surfaces/page/input/element_actions.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "runner/engines/js/embedded.hpp"
#include "runner/surfaces/page/input/check.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/input/drag.hpp"
#include "runner/surfaces/page/input/fill.hpp"
#include "core/unicode_text.hpp"
#include "runner/surfaces/page/input/page_input.hpp"
#include "runner/surfaces/page/input/select.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

constexpr auto kScrollPoll = std::chrono::milliseconds(40);
constexpr auto kScrollIdle = std::chrono::milliseconds(300);
constexpr auto kScrollMost = std::chrono::seconds(1);

asio::awaitable<StepResult<bool>> click(const ActionContext& ctx, const WaitTarget& target, const act::Click& a) {
    auto ready = co_await ctx.waits->check_pointer_target(ctx.deadline, ctx.page, target, kClickChecks);
    if (!ready.ok()) co_return std::move(ready).error();
    PageInput input(ctx.page);
    if (auto failed = co_await mouse_click(input, ready.value().point, a.button, a.count))
        co_return input_step_error(*failed);
    co_return true;
}

asio::awaitable<StepResult<bool>> hover(const ActionContext& ctx, const WaitTarget& target) {
    // The pointer check is the whole of the hover: no mouse event is sent from here, and its
    // success is the action's.
    auto ready = co_await ctx.waits->check_pointer_target(ctx.deadline, ctx.page, target, kPointerChecks);
    if (!ready.ok()) co_return std::move(ready).error();
    co_return true;
}

asio::awaitable<StepResult<bool>> scroll(const ActionContext& ctx, const WaitTarget& target, const act::Scroll& a) {
    auto ready = co_await ctx.waits->check_pointer_target(ctx.deadline, ctx.page, target, kPointerChecks);
    if (!ready.ok()) co_return std::move(ready).error();
    const ElementHandle& element = ready.value().element;
    MousePoint p = ready.value().point;
    // Read before the wheel event, as the baseline for telling whether anything moved. Taken
    // afterwards, it could already hold the final position, and a finished scroll would look like
    // one that never began.
    auto start = co_await run_form_script(ctx.page, element, "scroll_positions.js");
    if (!start.ok()) co_return std::move(start).error();
    PageInput input(ctx.page);
    if (auto failed = co_await mouse_move(input, "mouseMoved", p, 0)) co_return input_step_error(*failed);
    Json wheel = Json::object();
    wheel["button"] = "none";
    wheel["deltaX"] = a.dx;
    wheel["deltaY"] = a.dy;
    wheel["type"] = "mouseWheel";
    wheel["x"] = p.x;
    wheel["y"] = p.y;
    auto sent = co_await page_command(*ctx.page, Cdp::input_dispatch_mouse_event, std::move(wheel));
    if (!sent.ok()) co_return std::move(sent).error();
    auto began = Clock::now();
    Json previous = start.value();
    for (;;) {
        co_await Clock::sleep(kScrollPoll);
        auto read = co_await run_form_script(ctx.page, element, "scroll_positions.js");
        if (!read.ok()) co_return std::move(read).error();
        auto passed = Clock::now() - began;
        // Still at the baseline, the scroll may not have begun yet, so equal reads do not end the
        // wait until 300 ms have passed. This is also the way out when nothing can scroll, which
        // counts as success.
        if (read.value() == start.value()) {
            // Once away from the baseline, two equal reads in a row mean rest. With a baseline of
            // 0 and reads of 0, 60, 100, 100, the fourth read ends the wait, after about 160 ms
            // plus the time the scripts take.
            if (passed > kScrollIdle) break;
        } else if (read.value() == previous) {
            // Positions that keep changing, as in a long animation, are given up on at the first
            // read after one second, also without an error.
            break;
        } else if (passed > kScrollMost) {
            break;
        }
        previous = std::move(read).value();
    }
    co_return true;
}

}  // namespace

asio::awaitable<StepResult<bool>> fill_or_select(const ActionContext& ctx, const WaitTarget& target,
                                                 const ElementAction& action) {
    if (const auto* a = std::get_if<act::Click>(&action)) co_return co_await click(ctx, target, *a);
    if (std::holds_alternative<act::Hover>(action)) co_return co_await hover(ctx, target);
    if (const auto* a = std::get_if<act::Fill>(&action)) co_return co_await fill_field(ctx, target, *a);
    if (std::holds_alternative<act::Clear>(action)) co_return co_await clear_field(ctx, target);
    if (const auto* a = std::get_if<act::Check>(&action)) co_return co_await set_checked(ctx, target, *a);
    if (const auto* a = std::get_if<act::Select>(&action)) co_return co_await select_in_list(ctx, target, *a);
    if (const auto* a = std::get_if<act::Scroll>(&action)) co_return co_await scroll(ctx, target, *a);
    // Drag is what remains after the tests above. An alternative added to the variant needs its
    // own test before this line, or std::get throws std::bad_variant_access for it.
    co_return co_await drag_to(ctx, target, std::get<act::Drag>(action));
}

}  // namespace mendrel::runner
