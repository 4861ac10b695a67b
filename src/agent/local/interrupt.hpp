#pragma once
// Ctrl-C, SIGTERM and SIGHUP during a local `test run`: heard from the command's
// start, they end the run rather than the process, so that its result is
// still told and written and its browser and folders released. The command
// then exits with 128 plus the signal's number.

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/task.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

// What an interrupted run may still spend ending itself (its step closed,
// its session ended) before it is given up where it stands; the browser's
// end and the writing come after it, within the 2 s a stop may take.
inline constexpr std::chrono::milliseconds kInterruptGrace{1000};

class RunInterrupt {
public:
    // Installs the handling of SIGINT, SIGTERM and SIGHUP.
    explicit RunInterrupt(const boost::asio::any_io_executor& executor);
    ~RunInterrupt();
    RunInterrupt(const RunInterrupt&) = delete;
    RunInterrupt& operator=(const RunInterrupt&) = delete;

    // The signal that arrived first; 0 while none has.
    int signal() const { return state_->signal.load(); }
    // 128 plus the signal's number (130 for Ctrl-C, 143 for SIGTERM, 129
    // for SIGHUP).
    int exit_status() const { return 128 + signal(); }
    // Interrupted when a signal arrives; the run's cancellation.
    const std::shared_ptr<runner::CancelSignal>& cancel() const { return state_->cancel; }
    // Returns once a signal has arrived (at once when one has).
    boost::asio::awaitable<void> wait() const;
    // wait(), then the run's grace.
    boost::asio::awaitable<void> wait_then_grace() const;

    struct State {
        std::atomic<int> signal{0};
        std::shared_ptr<runner::CancelSignal> cancel = std::make_shared<runner::CancelSignal>();
    };

private:
    std::shared_ptr<State> state_;
    TaskHandle listener_;
};

}  // namespace mendrel::agent
