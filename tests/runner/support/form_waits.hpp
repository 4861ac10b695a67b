#pragma once
// Plain readiness waits for the form action tests: locate the element (and
// derive the acted-on one), scroll it to the middle of the viewport, retry
// while it is disabled, read-only or covered, and answer its centre (or, for
// a covered checkbox, its label's). The pointer wait then moves the mouse
// there. Every call is recorded so tests can see which checks were asked.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/page/input/element_actions.hpp"
#include "runner/surfaces/page/input/mouse.hpp"
#include "runner/surfaces/page/input/page_input.hpp"

namespace mendrel::test {

struct WaitCall {
    bool pointer = false;
    std::string description;
    runner::ReadyChecks checks;
};

class FormWaits : public runner::ActionWaits {
public:
    std::vector<WaitCall> calls;

    boost::asio::awaitable<runner::StepResult<runner::ReadyElement>> wait_actionable(
        Clock::time_point deadline, const std::shared_ptr<runner::Page>& page, const runner::WaitTarget& target,
        runner::ReadyChecks checks) override;

    boost::asio::awaitable<runner::StepResult<runner::ReadyElement>> check_pointer_target(
        Clock::time_point deadline, const std::shared_ptr<runner::Page>& page, const runner::WaitTarget& target,
        runner::ReadyChecks checks) override;

private:
    static constexpr const char* kProbe = R"(function (hit, label) {
  const el = this.nodeType === 1 ? this : this.parentElement;
  el.scrollIntoView({ block: "center", inline: "center" });
  const centre = (e) => { const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; };
  let [x, y] = centre(el);
  if (hit) {
    const top = document.elementFromPoint(x, y);
    if (!top || !(top === el || el.contains(top))) {
      const labels = label && el.labels ? Array.from(el.labels) : [];
      if (!labels.length) return { covered: top ? top.tagName.toLowerCase() : "nothing" };
      [x, y] = centre(labels[0]);
    }
  }
  return { x, y, disabled: !!el.disabled || el.getAttribute("aria-disabled") === "true",
           readonly: !!el.readOnly };
})";

    boost::asio::awaitable<runner::StepResult<runner::ReadyElement>> wait(Clock::time_point deadline,
                                                                          const std::shared_ptr<runner::Page>& page,
                                                                          const runner::WaitTarget& target,
                                                                          runner::ReadyChecks checks);
};

}  // namespace mendrel::test
