/*
 * Brings a checkbox-like element to the wanted state with at most one click. The state script is
 * asked first, and an element that already shows the wanted state is left alone. Otherwise the
 * pointer check supplies the point to click, and the state is then polled until it matches or the
 * settle time is over.
 */
#include "runner/surfaces/page/input/check.hpp"

#include <fmt/format.h>

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;

namespace {

// Counted from the end of the click and not cut short by the action's deadline, so the result may
// come after that deadline.
constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kSettlePoll = std::chrono::milliseconds(50);

// An answer without a boolean "checked" matches neither wanted value: for { checked: "mixed" }
// this is false whether true or false is asked for.
bool shows(const Json& state, bool wanted) {
    const Json checked = state.is_object() ? state.value("checked", Json()) : Json();
    return checked.is_boolean() && checked.get<bool>() == wanted;
}

}  // namespace

asio::awaitable<StepResult<bool>> set_checked(const ActionContext& ctx, const WaitTarget& target,
                                              const act::Check& check) {
    auto ready = co_await ctx.waits->wait_actionable(ctx.deadline, ctx.page, target, kEnabledChecks);
    if (!ready.ok()) co_return std::move(ready).error();
    auto state = co_await run_form_script(ctx.page, ready.value().element, "check_state.js");
    if (!state.ok()) co_return std::move(state).error();
    const Json& s = state.value();
    const Json kind = s.is_object() ? s.value("kind", Json()) : Json();
    // A string "kind" is what marks the element as checkable here. Without one, the message is
    // built from whatever tag and role the answer has, with "?" and "none" standing in for missing
    // ones.
    if (!kind.is_string()) {
        const Json tag = s.is_object() ? s.value("tag", Json()) : Json();
        const Json role = s.is_object() ? s.value("role", Json()) : Json();
        std::string role_text = role.is_string() && !role.get<std::string>().empty() ? role.get<std::string>() : "none";
        co_return StepError::error(fmt::format("{} matched a <{}> (role {}), not a checkbox, radio or switch",
                                               target.description, tag.is_string() ? tag.get<std::string>() : "?",
                                               role_text));
    }
    // Tested before the pointer check, so an element already in the wanted state succeeds even
    // where a click could not reach it.
    if (shows(s, check.checked)) co_return true;
    // Clicking a checked radio button leaves it checked, so the poll below could only run out. It
    // is refused before any click.
    if (!check.checked && kind == "radio")
        co_return StepError::error(
            fmt::format("{} is a radio button: it is unchecked by checking another one", target.description));
    auto at = co_await ctx.waits->check_pointer_target(ctx.deadline, ctx.page, target, kCheckClickChecks);
    if (!at.ok()) co_return std::move(at).error();
    auto clicked = co_await click_and_pause(ctx.page, at.value().point);
    if (!clicked.ok()) co_return clicked;
    auto until = Clock::now() + kSettle;
    for (;;) {
        // Located afresh on each round, because the page may replace the element in answer to the
        // click. Finding none is no failure yet, just a reason to look again.
        auto found = co_await locate_element(*ctx.page, target.selector);
        if (!found.ok()) co_return std::move(found).error();
        if (found.value()) {
            auto now = co_await run_form_script(ctx.page, *found.value(), "check_state.js");
            if (!now.ok()) co_return std::move(now).error();
            if (shows(now.value(), check.checked)) co_return true;
        }
        // The time is tested after the state has been looked at, so a slow round still gets its
        // one look before the wait fails.
        if (Clock::now() >= until)
            co_return StepError::fail(fmt::format("{} is still {} after a click", target.description,
                                                  check.checked ? "unchecked" : "checked"));
        co_await Clock::sleep(kSettlePoll);
    }
}

}  // namespace mendrel::runner
