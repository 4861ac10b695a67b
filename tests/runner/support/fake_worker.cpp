/*
 * Plays a worker: a call is recorded, then either hangs or waits out the delay and takes the next
 * queued answer. One mutex guards the answers, the transcript and the hanging calls, and it is not
 * held while a call sleeps.
 */
#include "runner/support/fake_worker.hpp"

namespace mendrel::test {

void FakeWorker::answer(Answer a) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(a));
}

void FakeWorker::sent_only(desktop::Op op) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(op));
}

std::vector<desktop::Op> FakeWorker::sent() {
    std::lock_guard lock(mutex_);
    return sent_;
}

void FakeWorker::end() {
    open = false;
    ++ended;
}

std::optional<desktop::WorkerStatus> FakeWorker::status() const {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return std::nullopt;
    return desktop::WorkerStatus{pending_.front().first, Clock::now() - pending_.front().second};
}

boost::asio::awaitable<FakeWorker::Answer> FakeWorker::call(desktop::Op op) {
    // Runs before the lock is taken, so the hook may itself queue answers or read the transcript.
    if (on_call) on_call(op);
    {
        std::lock_guard lock(mutex_);
        sent_.push_back(op);
    }
    if (hang.load()) {
        // Takes the call off the list when the coroutine ends or is destroyed, so status() forgets
        // a call its caller gave up on.
        struct Pending {
            FakeWorker& worker;
            std::list<std::pair<std::string_view, Clock::time_point>>::iterator at;
            ~Pending() {
                std::lock_guard lock(worker.mutex_);
                worker.pending_.erase(at);
            }
        };
        std::unique_lock lock(mutex_);
        Pending pending{*this, pending_.emplace(pending_.end(), op.word(), Clock::now())};
        // The destructor of Pending takes this mutex too, so it must be free by then.
        lock.unlock();
        co_await Clock::sleep(std::chrono::hours(24));
        co_return desktop::CallError::worker("the worker has stopped");
    }
    const auto d = delay.load();
    if (d > Clock::duration::zero()) co_await Clock::sleep(d);
    std::lock_guard lock(mutex_);
    if (answers_.empty()) co_return desktop::CallError::worker("the worker has stopped");
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    co_return a;
}

desktop::CallError worker_error(std::string m) {
    return desktop::CallError::failed(desktop::Failure::error(std::move(m)));
}

}  // namespace mendrel::test
