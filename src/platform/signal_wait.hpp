#pragma once
// Waiting for the stop signals a process hears from its console or its
// manager, on a runtime's executor.

#include <initializer_list>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/error_code.hpp>

namespace mendrel::platform {

enum class StopSignal {
    interrupt,  // Ctrl-C at the console (SIGINT)
    terminate,  // a service manager's or a CI's stop (SIGTERM)
    hangup,     // the terminal or SSH session closed (SIGHUP)
};

// The stop signals watched for the life of the value: while it lives they
// no longer end the process, each is delivered to a wait instead.
class SignalWait {
public:
    // Watching none yet.
    explicit SignalWait(const boost::asio::any_io_executor& executor);
    // Watching these; throws boost::system::system_error when the system
    // refuses one.
    SignalWait(const boost::asio::any_io_executor& executor, std::initializer_list<StopSignal> signals);
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;

    // Watches one more; the system's refusal as the error.
    boost::system::error_code add(StopSignal signal);

    // The next signal heard, as its number, or the error that ended the
    // wait (operation_aborted when the wait was cancelled).
    boost::asio::awaitable<std::tuple<boost::system::error_code, int>> next();
    // The next signal's number; the error that ended the wait is thrown.
    boost::asio::awaitable<int> wait();

private:
    boost::asio::signal_set set_;
};

}  // namespace mendrel::platform
