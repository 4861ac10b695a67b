#pragma once
// A desktop run that answers from a script: every request, whether a test
// sends it through the run's services (find, request_ack, request_list) or
// straight through the worker link, goes to one FakeWorker, which answers
// in order and keeps the transcript; acts answer from their own list. The
// busy check refuses while `busy` is set and counts how often it ran.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/vocabulary/selector/selector_args.hpp"
#include "runner/support/fake_worker.hpp"

namespace mendrel::test {

class ScriptedDesktop : public runner::DesktopSteps {
public:
    explicit ScriptedDesktop(std::string app = "Calculator",
                             std::shared_ptr<runner::RunControl> control = runner::RunControl::make(std::chrono::hours(1)))
        : app_(std::move(app)), control_(std::move(control)) {}

    // Answers of the worker link, in order (see FakeWorker).
    void answer(desktop::CallResult<json::Json> a) { link->answer(std::move(a)); }
    void answer_act(runner::StepResult<desktop::Acted> a);
    // Everything sent to the worker, acts included, in order.
    std::vector<desktop::Op> sent() { return link->sent(); }
    // The same, each as the request line's object without its id.
    std::vector<json::Json> sent_json();

    std::optional<std::string> busy;  // the busy check's refusal while set
    std::atomic<int> busy_checks{0};
    std::shared_ptr<FakeWorker> link = std::make_shared<FakeWorker>();

    const std::string& app_name() const override { return app_; }
    runner::WorkerLink& worker() override { return *link; }
    runner::RunControl& run_control() override { return *control_; }
    std::optional<std::string> worker_busy_refusal() override;

    boost::asio::awaitable<runner::StepResult<std::optional<desktop::Element>>> find(
        const runner::Selector& selector) override;
    boost::asio::awaitable<runner::StepResult<json::Json>> request_ack(desktop::Op op) override;
    boost::asio::awaitable<runner::StepResult<std::vector<desktop::Window>>> request_list(desktop::Op op) override;
    boost::asio::awaitable<runner::StepResult<desktop::Acted>> act(desktop::Op op) override;

    // Element actions: each is noted with its target and deadline, then
    // answered from its own list (success once the list is used up).
    struct ElementActionCall {
        runner::Selector target;
        runner::ElementAction action;
        Clock::time_point deadline;
    };
    void answer_element_action(std::optional<runner::StepError> a);
    std::vector<ElementActionCall> element_actions();
    boost::asio::awaitable<std::optional<runner::StepError>> element_action(Clock::time_point deadline,
                                                                            runner::Selector target,
                                                                            runner::ElementAction action) override;

private:
    boost::asio::awaitable<runner::StepResult<json::Json>> send(desktop::Op op);

    std::string app_;
    std::shared_ptr<runner::RunControl> control_;
    std::mutex mutex_;
    std::deque<runner::StepResult<desktop::Acted>> acts_;
    std::deque<std::optional<runner::StepError>> element_answers_;
    std::vector<ElementActionCall> element_calls_;
};

}  // namespace mendrel::test
