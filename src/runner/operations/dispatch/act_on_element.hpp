#pragma once
// What the element operations of the script API share: the run's surface,
// the wait for the first of a list of selectors that shows a visible
// element, one element action on the page or the desktop, and the pause
// that lets the surface settle after an action.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "runner/surfaces/page/input/element_action.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/operations/run_context/selector_waits.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/surfaces/common/surface.hpp"

namespace mendrel::runner::dispatch {

// The run's page or desktop; "no page is open" before the run has one.
StepResult<Surface> run_surface(const RunContext& run);

// Waits (10 s at most, ending 250 ms before the phase deadline) for the
// first alternative that shows a visible element: the element and the
// alternative that found it. A page element in a frame leaves the frame's
// label as the operation's element note. Fail "no element matches {}" or,
// once the wait ran out, "no visible element matches {}".
boost::asio::awaitable<StepResult<WaitFound>> wait_for_selector_task(RunContext& run,
                                                                     const SelectorAlternatives& alternatives);

// Carries out the action on the element the first fitting alternative
// designates (the selectors as the row's reading gave them, fit for the
// kind of test): image templates are pressed (or hovered) at the centre of
// their match, page elements through the page's form input, desktop
// elements through the desktop run. Nothing on success.
boost::asio::awaitable<std::optional<StepError>> act_on_element(RunContext& run, SelectorAlternatives targets,
                                                                ElementAction action);

// The pause after an action: 250 ms on the desktop; on a page at least 50 ms
// and as long as its main frame loads (Aborted once the run may not go on).
boost::asio::awaitable<std::optional<StepError>> settle_after_action(const Surface& surface);

}  // namespace mendrel::runner::dispatch
