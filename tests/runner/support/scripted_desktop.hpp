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
#include "runner/desktop/desktop_steps.hpp"
#include "runner/selector/selector_args.hpp"
#include "runner/support/fake_worker.hpp"

namespace mendrel::test {

class ScriptedDesktop : public runner::DesktopSteps {
public:
    explicit ScriptedDesktop(std::string app = "Calculator",
                             std::shared_ptr<runner::RunControl> control = runner::RunControl::make(std::chrono::hours(1)))
        : app_(std::move(app)), control_(std::move(control)) {}

    // Answers of the worker link, in order (see FakeWorker).
    void answer(desktop::CallResult<json::Json> a) { link->answer(std::move(a)); }
    void answer_act(runner::StepResult<desktop::Acted> a) {
        std::lock_guard lock(mutex_);
        acts_.push_back(std::move(a));
    }
    // Everything sent to the worker, acts included, in order.
    std::vector<desktop::Op> sent() { return link->sent(); }
    // The same, each as the request line's object without its id.
    std::vector<json::Json> sent_json() {
        std::vector<json::Json> out;
        for (const auto& op : link->sent()) {
            std::string line;
            desktop::serialize_desktop_request(line, 0, op);
            auto value = json::parse(line);
            value.erase("id");
            out.push_back(std::move(value));
        }
        return out;
    }

    std::optional<std::string> busy;  // the busy check's refusal while set
    std::atomic<int> busy_checks{0};
    std::shared_ptr<FakeWorker> link = std::make_shared<FakeWorker>();

    const std::string& app_name() const override { return app_; }
    runner::WorkerLink& worker() override { return *link; }
    runner::RunControl& run_control() override { return *control_; }
    std::optional<std::string> worker_busy_refusal() override {
        ++busy_checks;
        return busy;
    }

    boost::asio::awaitable<runner::StepResult<std::optional<desktop::Element>>> find(
        const runner::Selector& selector) override {
        auto query = runner::to_desktop_query(selector);
        if (!query.ok()) co_return runner::StepError::error(query.error());
        desktop::Op op = desktop::Op::Find{std::move(query).value()};
        auto answer = co_await send(std::move(op));
        if (!answer.ok()) co_return std::move(answer).error();
        if (answer.value().is_null()) co_return std::optional<desktop::Element>();
        try {
            co_return std::optional<desktop::Element>(desktop::element_from_value(std::move(answer).value()));
        } catch (const Error& e) {
            co_return unexpected(e);
        }
    }
    boost::asio::awaitable<runner::StepResult<json::Json>> request_ack(desktop::Op op) override {
        co_return co_await send(std::move(op));
    }
    boost::asio::awaitable<runner::StepResult<std::vector<desktop::Window>>> request_list(desktop::Op op) override {
        auto answer = co_await send(std::move(op));
        if (!answer.ok()) co_return std::move(answer).error();
        try {
            if (!answer.value().is_array())
                throw json::invalid_type(json::Unexpected::of(answer.value()), "a sequence");
            std::vector<desktop::Window> out;
            for (auto& w : answer.value()) out.push_back(desktop::window_from_value(w));
            co_return out;
        } catch (const Error& e) {
            co_return unexpected(e);
        }
    }
    boost::asio::awaitable<runner::StepResult<desktop::Acted>> act(desktop::Op op) override {
        if (auto busy_error = runner::desktop_busy_error(*this)) co_return std::move(*busy_error);
        link->sent_only(std::move(op));
        std::lock_guard lock(mutex_);
        if (acts_.empty()) co_return runner::StepError::error("desktop: the worker has stopped");
        auto a = std::move(acts_.front());
        acts_.pop_front();
        co_return a;
    }

    // Element actions: each is noted with its target and deadline, then
    // answered from its own list (success once the list is used up).
    struct ElementActionCall {
        runner::Selector target;
        runner::ElementAction action;
        Clock::time_point deadline;
    };
    void answer_element_action(std::optional<runner::StepError> a) {
        std::lock_guard lock(mutex_);
        element_answers_.push_back(std::move(a));
    }
    std::vector<ElementActionCall> element_actions() {
        std::lock_guard lock(mutex_);
        return element_calls_;
    }
    boost::asio::awaitable<std::optional<runner::StepError>> element_action(Clock::time_point deadline,
                                                                            runner::Selector target,
                                                                            runner::ElementAction action) override {
        if (auto busy_error = runner::desktop_busy_error(*this)) co_return std::move(*busy_error);
        std::lock_guard lock(mutex_);
        element_calls_.push_back(ElementActionCall{std::move(target), std::move(action), deadline});
        if (element_answers_.empty()) co_return std::nullopt;
        auto a = std::move(element_answers_.front());
        element_answers_.pop_front();
        co_return a;
    }

private:
    boost::asio::awaitable<runner::StepResult<json::Json>> send(desktop::Op op) {
        if (auto busy_error = runner::desktop_busy_error(*this)) co_return std::move(*busy_error);
        auto answer = co_await link->call(std::move(op));
        if (!answer.ok()) co_return runner::desktop_error(answer.error());
        co_return std::move(answer).value();
    }
    static runner::StepError unexpected(const Error& e) {
        return runner::StepError::error(fmt::format("desktop: unexpected answer: {}", e.display()));
    }

    std::string app_;
    std::shared_ptr<runner::RunControl> control_;
    std::mutex mutex_;
    std::deque<runner::StepResult<desktop::Acted>> acts_;
    std::deque<std::optional<runner::StepError>> element_answers_;
    std::vector<ElementActionCall> element_calls_;
};

}  // namespace mendrel::test
