/*
 * Plays the desktop worker from queued answers. find, request_ack and request_list go through
 * send, which runs the busy check, awaits the fake link and turns its errors into step errors. act
 * and element_action run the same check but take their results from queues of their own, which
 * mutex_ guards along with the recorded element calls.
 */
#include "runner/support/scripted_desktop.hpp"

namespace mendrel::test {

void ScriptedDesktop::answer_act(runner::StepResult<desktop::Acted> a) {
    std::lock_guard lock(mutex_);
    acts_.push_back(std::move(a));
}

std::vector<json::Json> ScriptedDesktop::sent_json() {
    std::vector<json::Json> out;
    for (const auto& op : link->sent()) {
        std::string line;
        // Every request is written with id 0 and the id is then erased, so tests compare only the
        // operation.
        desktop::serialize_desktop_request(line, 0, op);
        auto value = json::parse(line);
        value.erase("id");
        out.push_back(std::move(value));
    }
    return out;
}

std::optional<std::string> ScriptedDesktop::worker_busy_refusal() {
    // Counted before the answer is known, so checks that let the request pass count too.
    ++busy_checks;
    return busy;
}

boost::asio::awaitable<runner::StepResult<std::optional<desktop::Element>>> ScriptedDesktop::find(
    const runner::Selector& selector) {
    auto query = runner::to_desktop_query(selector);
    // A selector with no desktop query ends here, before the busy check and without reaching the
    // worker.
    if (!query.ok()) co_return runner::StepError::error(query.error());
    desktop::Op op = desktop::Op::Find{std::move(query).value()};
    co_return runner::found_element(co_await send(std::move(op)));
}

boost::asio::awaitable<runner::StepResult<json::Json>> ScriptedDesktop::request_ack(desktop::Op op) {
    co_return co_await send(std::move(op));
}

boost::asio::awaitable<runner::StepResult<std::vector<desktop::Window>>> ScriptedDesktop::request_list(desktop::Op op) {
    co_return runner::listed_windows(co_await send(std::move(op)));
}

boost::asio::awaitable<runner::StepResult<desktop::Acted>> ScriptedDesktop::act(desktop::Op op) {
    // A refused act returns before it is noted, so it leaves no trace in the transcript and uses
    // up no answer.
    if (auto busy_error = runner::desktop_busy_error(*this)) co_return std::move(*busy_error);
    link->sent_only(std::move(op));
    // Nothing is awaited while the lock is held, so the coroutine can't suspend with it.
    std::lock_guard lock(mutex_);
    // Unlike element actions, an act needs a queued answer: one answer and two acts make the
    // second fail.
    if (acts_.empty()) co_return runner::StepError::error("desktop: the worker has stopped");
    auto a = std::move(acts_.front());
    acts_.pop_front();
    co_return a;
}

void ScriptedDesktop::answer_element_action(std::optional<runner::StepError> a) {
    std::lock_guard lock(mutex_);
    element_answers_.push_back(std::move(a));
}

std::vector<ScriptedDesktop::ElementActionCall> ScriptedDesktop::element_actions() {
    std::lock_guard lock(mutex_);
    return element_calls_;
}

boost::asio::awaitable<std::optional<runner::StepError>> ScriptedDesktop::element_action(Clock::time_point deadline,
                                                                        runner::Selector target,
                                                                        runner::ElementAction action) {
    if (auto busy_error = runner::desktop_busy_error(*this)) co_return std::move(*busy_error);
    std::lock_guard lock(mutex_);
    // The deadline is only recorded for the test to check; nothing here waits for it or enforces
    // it.
    element_calls_.push_back(ElementActionCall{std::move(target), std::move(action), deadline});
    if (element_answers_.empty()) co_return std::nullopt;
    auto a = std::move(element_answers_.front());
    element_answers_.pop_front();
    co_return a;
}

boost::asio::awaitable<runner::StepResult<json::Json>> ScriptedDesktop::send(desktop::Op op) {
    if (auto busy_error = runner::desktop_busy_error(*this)) co_return std::move(*busy_error);
    auto answer = co_await link->call(std::move(op));
    if (!answer.ok()) co_return runner::desktop_error(answer.error());
    co_return std::move(answer).value();
}

}  // namespace mendrel::test
