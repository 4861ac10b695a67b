#pragma once
// A desktop worker link that answers from a table and records the
// operations it was sent.

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "runner/desktop/desktop_error.hpp"

namespace mendrel::test {

class FakeWorker : public runner::WorkerLink {
public:
    using Answer = runner::WorkerResult<json::Json>;
    // Answers in order; once used up, every call fails on the link.
    void answer(Answer a) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(a));
    }
    // Notes an operation answered elsewhere, keeping the transcript whole.
    void sent_only(json::Json op) {
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(op));
    }
    std::vector<json::Json> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Runs on every call, before it is answered.
    std::function<void(const json::Json&)> on_call;

    boost::asio::awaitable<Answer> call(json::Json op) override {
        if (on_call) on_call(op);
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(op));
        if (answers_.empty()) co_return runner::WorkerCallError::link("the worker has stopped");
        Answer a = std::move(answers_.front());
        answers_.pop_front();
        co_return a;
    }

private:
    std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<json::Json> sent_;
};

}  // namespace mendrel::test
