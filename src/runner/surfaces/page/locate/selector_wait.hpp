#pragma once
// The wait until a selector's element is visible, attached or hidden in its
// frame: tried at once, then every 100 ms until the deadline, each try
// looking at the run's phase deadline first.

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/vocabulary/selector/selector.hpp"

namespace mendrel::runner {

enum class SelectorState { Visible, Attached, Hidden };

// "visible", "attached", "hidden": the words messages show.
const char* selector_state_word(SelectorState state);

using FoundElement = std::optional<ElementHandle>;
// One try at finding the element: it (with its visible flag), nothing, or a
// step error that ends the wait.
using ElementLookup = std::function<boost::asio::awaitable<StepResult<FoundElement>>()>;

// The element of the last try (nothing when the state is hidden and nothing
// matched), Aborted once the run's phase deadline has passed, or Fail
// "{selector_text} did not become {state} within {seconds}", the seconds
// from `set_at` (the instant the deadline was counted from; the poll's own
// start when not given) to the deadline.
boost::asio::awaitable<StepResult<FoundElement>> poll_selector_state(
    Clock::time_point deadline, RunControl& control, const ElementLookup& lookup, SelectorState state,
    std::string selector_text, std::optional<Clock::time_point> set_at = std::nullopt);

// The wait on a page's frames; `selector_text` is the selector's display
// text for the failure message. A closed page fails with "page {n} closed".
boost::asio::awaitable<StepResult<FoundElement>> poll_in_frame(
    Clock::time_point deadline, std::shared_ptr<Page> page, Selector selector, SelectorState state,
    std::string selector_text, std::optional<Clock::time_point> set_at = std::nullopt);

}  // namespace mendrel::runner
