#pragma once
// The wait before an element action: until the element exists, is visible,
// enabled, editable where text goes in, stands still and sits where the
// pointer will reach it, or until the action's deadline.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/surfaces/page/input/scroll.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/selector/selector.hpp"

namespace mendrel::runner {

// A function run with `this` bound to the selector's element and one
// argument; the element it returns (or null for none) is acted on instead.
struct ElementDerivation {
    std::string function;
    json::Json argument;
};

// What an action waits for; `description` names the element in messages.
struct ActionTarget {
    Selector selector;
    std::string description;
    std::optional<ElementDerivation> derive;
};

struct ActionChecks {
    bool stable = false;    // the box must not move between two animation frames
    bool enabled = false;   // it must not be disabled
    bool editable = false;  // a text field that is not read-only
    bool hit = false;       // the pointer must reach it at its point
    bool label = false;     // a check box or radio button may be reached through a label
};

// The element and its point in the viewport of the page's main frame.
struct Actionable {
    ElementHandle element;
    double x = 0;
    double y = 0;
};

using ProbeOutcome = std::variant<Actionable, ProbeState>;

// Waits until one try finds the element actionable. Fails with the last
// try's state once the deadline passes; Aborted when the run has ended.
boost::asio::awaitable<StepResult<Actionable>> wait_actionable(Clock::time_point deadline, const Page& page,
                                                               const ActionTarget& target, ActionChecks checks);

// One try: locate the element afresh, scroll it into view and run the state
// script in its frame.
boost::asio::awaitable<FrameResult<ProbeOutcome>> probe_actionable(const Page& page, const ActionTarget& target,
                                                                   ActionChecks checks, bool unrendered);

// The same try on an element already located: the tries after the pointer
// reached it look at that element again, not for it afresh (a search by
// role walks the whole accessibility tree of a page).
boost::asio::awaitable<FrameResult<ProbeOutcome>> probe_element_actionable(const Page& page,
                                                                           const ActionTarget& target,
                                                                           ElementHandle element,
                                                                           ActionChecks checks, bool unrendered);

// "a <tag> (role r)" of the state script's answer.
std::string describe_tag_role(const json::Json& answer);

// The failure message of a wait that ended in this state.
std::string probe_state_message(const ProbeState& state, const std::string& description);

// The pause after `tries` tries (counted from 1), the last one ending in
// `state`, before the deadline is taken into account.
std::chrono::milliseconds actionable_pause(uint32_t tries, ProbeState::Kind state);

}  // namespace mendrel::runner
