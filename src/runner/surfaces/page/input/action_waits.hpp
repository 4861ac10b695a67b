#pragma once
// The element actions on the real readiness waits: the actionability wait
// and the pointer check, with the element named by its selector's display
// form.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "runner/surfaces/page/input/form_common.hpp"

namespace mendrel::runner {

class PageActionWaits : public ActionWaits {
public:
    boost::asio::awaitable<StepResult<ReadyElement>> wait_actionable(Clock::time_point deadline,
                                                                     const std::shared_ptr<Page>& page,
                                                                     const WaitTarget& target,
                                                                     ReadyChecks checks) override;
    boost::asio::awaitable<StepResult<ReadyElement>> check_pointer_target(Clock::time_point deadline,
                                                                          const std::shared_ptr<Page>& page,
                                                                          const WaitTarget& target,
                                                                          ReadyChecks checks) override;
};

// Carries out the action on the element the selector designates, waiting
// for it until the deadline.
boost::asio::awaitable<StepResult<bool>> fill_or_select(Clock::time_point deadline, std::shared_ptr<Page> page,
                                                        const Selector& selector, ElementAction action);

}  // namespace mendrel::runner
