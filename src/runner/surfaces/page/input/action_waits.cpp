/*
 * Adapts the page's readiness waits to the interface the element actions take, and starts an
 * action from a bare selector. Each wait method awaits the free function of the same name and
 * narrows its result to a ReadyElement, handing an error on unchanged. The entry function builds
 * the target and the context around these waits, then awaits the overload that picks the handler
 * for the action.
 */
#include "runner/surfaces/page/input/action_waits.hpp"

#include "runner/surfaces/page/input/element_actions.hpp"
#include "runner/surfaces/page/input/pointer.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;

namespace {

StepResult<ReadyElement> ready_of(StepResult<Actionable> r) {
    if (!r.ok()) return std::move(r).error();
    Actionable a = std::move(r).value();
    return ReadyElement{std::move(a.element), MousePoint{a.x, a.y}};
}

}  // namespace

asio::awaitable<StepResult<ReadyElement>> PageActionWaits::wait_actionable(Clock::time_point deadline,
                                                                          const std::shared_ptr<Page>& page,
                                                                          const WaitTarget& target,
                                                                          ReadyChecks checks) {
    // The qualifier is needed: inside this method the bare name finds the member itself, not the
    // free function.
    auto r = co_await runner::wait_actionable(deadline, *page, target, checks);
    co_return ready_of(std::move(r));
}

asio::awaitable<StepResult<ReadyElement>> PageActionWaits::check_pointer_target(Clock::time_point deadline,
                                                                               const std::shared_ptr<Page>& page,
                                                                               const WaitTarget& target,
                                                                               ReadyChecks checks) {
    auto r = co_await runner::check_pointer_target(deadline, *page, target, checks);
    co_return ready_of(std::move(r));
}

asio::awaitable<StepResult<bool>> fill_or_select(Clock::time_point deadline, std::shared_ptr<Page> page,
                                                 const Selector& selector, ElementAction action) {
    // Only a drag names a second element. A description the caller has set is kept, and since the
    // action was taken by value, filling it in does not touch the caller's copy.
    if (auto* drag = std::get_if<act::Drag>(&action); drag && drag->to_description.empty())
        drag->to_description = describe_selector(drag->to);
    PageActionWaits waits;
    // The context holds a plain pointer to waits. Both live in this coroutine's frame, which lasts
    // until the awaited action below has finished.
    ActionContext ctx{deadline, std::move(page), &waits};
    WaitTarget target;
    target.selector = selector;
    target.description = describe_selector(selector);
    auto r = co_await fill_or_select(ctx, target, action);
    co_return r;
}

}  // namespace mendrel::runner
