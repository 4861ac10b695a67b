#pragma once
// The selector side of operations that name an element: whether each
// alternative suits the run's surface, the conversion for the desktop, the
// wait until one alternative is found in the wanted state, and the note left
// when an alternative other than the first one matched.

#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "desktop/query.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"

namespace mendrel::runner {

using WaitState = WaitMode;

// "visible", "attached", "hidden".
const char* wait_state_word(WaitState state);

struct WaitFound {
    Located element;
    Selector matched;
};
struct WaitGone {
    Selector primary;
};
using WaitOutcome = std::variant<WaitFound, WaitGone>;

// The first alternative the run's surface refuses, as an error.
std::optional<StepError> check_browser_selectors(const RunContext& run, const SelectorAlternatives& alternatives);

// When alternative `index` (not the first) matched: the operation's
// fallback record and one output line.
void note_selector_fallback(RunContext& run, const SelectorAlternatives& alternatives, size_t index);

// Waits until one alternative is found in `state` (or, for hidden, none is
// present), or `deadline` passes; the failure tells the time from `set_at`
// (the instant the deadline was counted from; the wait's own start when not
// given) to the deadline.
boost::asio::awaitable<StepResult<WaitOutcome>> wait_for_selector(
    Clock::time_point deadline, RunContext& run, const SelectorAlternatives& alternatives, WaitState state,
    std::optional<Clock::time_point> set_at = std::nullopt);

}  // namespace mendrel::runner
