#pragma once
// A spawned task that can be aborted: it runs on a strand of its own, and
// abort() emits terminal cancellation there, ending the operation it waits
// on (and so the task, whose objects are then released).

#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

namespace mendrel {

// Logs an exception that ended a task or escaped a handler of the runtime:
// the failure ends that work alone, never the process.
void report_task_exception(std::exception_ptr e) noexcept;

// What ended a task by an exception, as one line: its text, or "the task
// broke off" when it carries none.
std::string broken_off_text(std::exception_ptr e);

// A completion for co_spawn in place of `detached`: a task that ends by an
// exception is logged.
inline constexpr auto log_task_failure = [](std::exception_ptr e) {
    if (e) report_task_exception(e);
};

// Whether the running task has been asked to end: a call that this
// request cut short fails for the stop, not for its peer, and says nothing.
inline boost::asio::awaitable<bool> stop_requested() {
    auto state = co_await boost::asio::this_coro::cancellation_state;
    co_return state.cancelled() != boost::asio::cancellation_type::none;
}

class TaskHandle {
public:
    TaskHandle() = default;
    bool finished() const { return !state_ || state_->done.load(); }
    // Requests the end of the task; does not wait for it.
    void abort() const;
    explicit operator bool() const { return state_ != nullptr; }

    template <class Executor>
    friend TaskHandle spawn_task(const Executor& executor, boost::asio::awaitable<void> body);

private:
    struct State {
        boost::asio::strand<boost::asio::any_io_executor> strand;
        boost::asio::cancellation_signal signal;
        std::atomic<bool> done{false};
        explicit State(boost::asio::any_io_executor ex) : strand(boost::asio::make_strand(ex)) {}
    };
    std::shared_ptr<State> state_;
};

template <class Executor>
TaskHandle spawn_task(const Executor& executor, boost::asio::awaitable<void> body) {
    TaskHandle h;
    h.state_ = std::make_shared<TaskHandle::State>(boost::asio::any_io_executor(executor));
    auto state = h.state_;
    boost::asio::co_spawn(state->strand, std::move(body),
                          boost::asio::bind_cancellation_slot(state->signal.slot(),
                                                              [state](std::exception_ptr e) {
                                                                  state->done = true;
                                                                  if (e) report_task_exception(e);
                                                              }));
    return h;
}

inline void TaskHandle::abort() const {
    if (!state_ || state_->done.load()) return;
    auto state = state_;
    boost::asio::post(state->strand, [state] { state->signal.emit(boost::asio::cancellation_type::terminal); });
}

// A handle that aborts its task when released.
class AbortOnDrop {
public:
    AbortOnDrop() = default;
    explicit AbortOnDrop(TaskHandle h) : h_(std::move(h)) {}
    AbortOnDrop(AbortOnDrop&&) noexcept = default;
    AbortOnDrop& operator=(AbortOnDrop&& o) noexcept {
        if (this != &o) {
            h_.abort();
            h_ = std::move(o.h_);
            o.h_ = TaskHandle();
        }
        return *this;
    }
    ~AbortOnDrop() { h_.abort(); }
    const TaskHandle& handle() const { return h_; }

private:
    TaskHandle h_;
};

}  // namespace mendrel
