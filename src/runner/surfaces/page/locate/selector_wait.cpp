/*
 * Turns a one-shot element lookup into a wait. poll_in_frame binds a page and selector into a
 * lookup, and poll_selector_state repeats it, judging each fresh result with satisfied, so nothing
 * found by an earlier try is carried over.
 */
#include "runner/surfaces/page/locate/selector_wait.hpp"

#include <fmt/format.h>

#include "core/duration.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;

const char* selector_state_word(SelectorState state) {
    switch (state) {
        case SelectorState::Visible: return "visible";
        case SelectorState::Attached: return "attached";
        case SelectorState::Hidden: return "hidden";
    }
    return "visible";
}

namespace {

// An element that is present but not visible satisfies both Attached and Hidden.
bool satisfied(SelectorState state, const FoundElement& found) {
    switch (state) {
        case SelectorState::Visible: return found && found->visible;
        case SelectorState::Attached: return found.has_value();
        case SelectorState::Hidden: return !found || !found->visible;
    }
    return false;
}

}  // namespace

asio::awaitable<StepResult<FoundElement>> poll_selector_state(Clock::time_point deadline, RunControl& control,
                                                              const ElementLookup& lookup, SelectorState state,
                                                              std::string selector_text,
                                                              std::optional<Clock::time_point> set_at) {
    // Used only in the failure text: with set_at 2 s before this call and the deadline 3 s after
    // it, the message counts 5 s.
    const auto start = set_at.value_or(Clock::now());
    for (;;) {
        if (control.check_deadline()) co_return StepError::aborted();
        auto found = co_await lookup();
        // A lookup error ends the wait even for Hidden; it does not count as an absent element.
        if (!found.ok()) co_return std::move(found).error();
        if (satisfied(state, found.value())) co_return std::move(found).value();
        const auto now = Clock::now();
        // Tested after the match, so a deadline already past still allows one try.
        if (now >= deadline)
            co_return StepError::fail(fmt::format("{} did not become {} within {}", selector_text,
                                                  selector_state_word(state), wait_budget_text(start, deadline)));
        // Not cut to the deadline: with instant lookups and 250 ms left, tries fall near 0, 100,
        // 200 and 300 ms.
        co_await Clock::sleep(std::chrono::milliseconds(100));
    }
}

asio::awaitable<StepResult<FoundElement>> poll_in_frame(Clock::time_point deadline, std::shared_ptr<Page> page,
                                                        Selector selector, SelectorState state,
                                                        std::string selector_text,
                                                        std::optional<Clock::time_point> set_at) {
    // Captures this coroutine's own parameters by reference, so the poll must be awaited here,
    // while its frame lives.
    ElementLookup lookup = [&]() -> asio::awaitable<StepResult<FoundElement>> {
        if (page->state->closed()) co_return StepError::fail(fmt::format("page {} closed", page->state->number));
        co_return co_await locate_element(*page, selector);
    };
    co_return co_await poll_selector_state(deadline, *page->run_control, lookup, state, std::move(selector_text), set_at);
}

}  // namespace mendrel::runner
