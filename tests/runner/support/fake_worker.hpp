#pragma once
// A desktop worker link that answers from a table and records the
// operations it was sent.

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "core/clock.hpp"
#include "runner/surfaces/desktop/desktop_error.hpp"

namespace mendrel::test {

class FakeWorker : public runner::WorkerLink {
public:
    using Answer = desktop::CallResult<json::Json>;
    // Answers in order; once used up, every call fails as a stopped worker.
    void answer(Answer a);
    void answer(json::Json v) { answer(Answer(std::move(v))); }
    void answer(desktop::CallError e) { answer(Answer(std::move(e))); }
    // Notes an operation answered elsewhere, keeping the transcript whole.
    void sent_only(desktop::Op op);
    std::vector<desktop::Op> sent();
    // Whether the link counts as open (is_open); tests close it.
    std::atomic<bool> open{true};
    bool is_open() const override { return open.load(); }

    // Runs on every call, before it is answered.
    std::function<void(const desktop::Op&)> on_call;
    // How long each call takes on the test clock before it is answered.
    std::atomic<Clock::duration> delay{Clock::duration::zero()};
    // While set, calls get no answer (until their caller gives up on them).
    std::atomic<bool> hang{false};
    // How often a request's limit ended the worker.
    std::atomic<int> ended{0};
    void end() override;

    // The hanging call that has waited longest, as the real link tells it.
    std::optional<desktop::WorkerStatus> status() const override;

    boost::asio::awaitable<Answer> call(desktop::Op op) override;

private:
    mutable std::mutex mutex_;
    std::list<std::pair<std::string_view, Clock::time_point>> pending_;
    std::deque<Answer> answers_;
    std::vector<desktop::Op> sent_;
};

// The worker's own failures.
inline desktop::CallError worker_fail(std::string m) { return desktop::CallError::failed(desktop::Failure::fail(std::move(m))); }
desktop::CallError worker_error(std::string m);

}  // namespace mendrel::test
