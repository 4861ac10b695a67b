#pragma once
// What every element action shares: the actions themselves, the readiness
// checks they wait for, the two readiness waits, and the small texts and
// steps the form actions have in common.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "runner/surfaces/page/page.hpp"
#include "runner/surfaces/page/input/actionable.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/surfaces/page/input/mouse.hpp"
#include "runner/surfaces/page/input/element_action.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/selector/selector.hpp"

namespace mendrel::runner {

// What must hold of an element before an action goes ahead, and what an
// action waits for: the actionability wait's own records.
using ReadyChecks = ActionChecks;
using Derivation = ElementDerivation;
using WaitTarget = ActionTarget;

inline constexpr ReadyChecks kClickChecks{true, true, false, true, false};
inline constexpr ReadyChecks kPointerChecks{true, false, false, true, false};  // hover, scroll
inline constexpr ReadyChecks kEditChecks{false, true, true, false, false};    // fill, clear
inline constexpr ReadyChecks kEnabledChecks{false, true, false, false, false};
inline constexpr ReadyChecks kCheckClickChecks{true, true, false, true, true};
inline constexpr ReadyChecks kOptionChecks{true, true, false, true, false};  // select's clicks, drag

// An element ready for the action and the point (CSS pixels of the main
// frame's viewport) to act at.
struct ReadyElement {
    ElementHandle element;
    MousePoint point;
};

// The two readiness waits the actions rest on: one that waits until the
// element passes the checks, and one that in addition proves with a real
// pointer move that the point reaches the element (leaving the mouse there).
class ActionWaits {
public:
    virtual ~ActionWaits() = default;
    virtual boost::asio::awaitable<StepResult<ReadyElement>> wait_actionable(Clock::time_point deadline,
                                                                             const std::shared_ptr<Page>& page,
                                                                             const WaitTarget& target,
                                                                             ReadyChecks checks) = 0;
    virtual boost::asio::awaitable<StepResult<ReadyElement>> check_pointer_target(Clock::time_point deadline,
                                                                                  const std::shared_ptr<Page>& page,
                                                                                  const WaitTarget& target,
                                                                                  ReadyChecks checks) = 0;
};

// Everything one action works with.
struct ActionContext {
    Clock::time_point deadline;  // of the readiness waits
    std::shared_ptr<Page> page;
    ActionWaits* waits = nullptr;
};

// The texts of a JSON list, at most 20, each quoted, joined by ", "; "none"
// when there is none.
std::string quoted_list(const json::Json& value);

// Equal once each text's white-space runs are one blank and its ends trimmed.
bool same_words(std::string_view a, std::string_view b);

// How messages show a test's text that may be a secret.
std::string quoted_value(std::string_view text, bool secret);

// Runs an injected form script (a file of the embedded scripts) on the element.
boost::asio::awaitable<StepResult<json::Json>> run_form_script(const std::shared_ptr<Page>& page,
                                                               const ElementHandle& element, std::string_view script,
                                                               std::vector<json::Json> arguments = {});

// Presses once with the left button at the point and lets the page settle.
boost::asio::awaitable<StepResult<bool>> click_and_pause(const std::shared_ptr<Page>& page, MousePoint point);

}  // namespace mendrel::runner
