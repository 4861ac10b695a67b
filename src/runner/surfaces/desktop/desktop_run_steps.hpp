#pragma once
// A desktop run's steps over its worker: the request operations with the
// busy check and the answer readers, the ready wait, the element actions,
// and the start of the run's app.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runner/surfaces/desktop/desktop_run.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"

namespace mendrel::runner {

// What an element action asks of its element before it acts.
desktop::Need action_need(const ElementAction& action);

class DesktopRunSteps : public DesktopSteps {
public:
    DesktopRunSteps(std::shared_ptr<DesktopRun> run, std::shared_ptr<RunControl> control)
        : run_(std::move(run)), control_(std::move(control)) {}

    const std::string& app_name() const override { return run_->app; }
    WorkerLink& worker() override { return *run_->link; }
    RunControl& run_control() override { return *control_; }
    std::optional<std::string> worker_busy_refusal() override;
    boost::asio::awaitable<StepResult<std::optional<desktop::Element>>> find(const Selector& selector) override;
    boost::asio::awaitable<StepResult<json::Json>> request_ack(desktop::Op op) override;
    boost::asio::awaitable<StepResult<std::vector<desktop::Window>>> request_list(desktop::Op op) override;
    boost::asio::awaitable<StepResult<desktop::Acted>> act(desktop::Op op) override;
    boost::asio::awaitable<std::optional<StepError>> element_action(Clock::time_point deadline, Selector target,
                                                                    ElementAction action) override;
    std::optional<boost::asio::ip::tcp::endpoint> guard_proxy_address() const override;

    // Finds the selector's element and asks the worker whether it is ready
    // for `need`, again and again until it is or `deadline` passes.
    boost::asio::awaitable<StepResult<desktop::Element>> wait_ready(Clock::time_point deadline, const Selector& selector,
                                                                    const desktop::Need& need);

    const std::shared_ptr<DesktopRun>& run() const { return run_; }

private:
    boost::asio::awaitable<StepResult<json::Json>> send(desktop::Op op);

    std::shared_ptr<DesktopRun> run_;
    std::shared_ptr<RunControl> control_;
};

// The busy check over a worker client and a phase deadline.
std::optional<std::string> worker_busy_refusal(const desktop::WorkerClient* client, Clock::time_point deadline,
                                               Clock::time_point now);

// A failed fill or clear of `element`, as an error that names what the
// selector matched.
StepError fill_target_hint(StepError error, const desktop::Element& element, const Selector& selector);

// Starts the run's app through the worker (behind the run's guard proxy
// when the test allows hosts) and gives the run's desktop steps.
boost::asio::awaitable<StepResult<std::shared_ptr<DesktopSteps>>> start_desktop_run(DesktopAppStart start);

}  // namespace mendrel::runner
