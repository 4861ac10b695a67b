#include "platform/signal_wait.hpp"

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mendrel::platform {

namespace {

int number_of(StopSignal signal) {
    switch (signal) {
        case StopSignal::interrupt: return SIGINT;
        case StopSignal::terminate: return SIGTERM;
        case StopSignal::hangup: return SIGHUP;
    }
    return SIGTERM;
}

}  // namespace

SignalWait::SignalWait(const boost::asio::any_io_executor& executor) : set_(executor) {}

SignalWait::SignalWait(const boost::asio::any_io_executor& executor, std::initializer_list<StopSignal> signals)
    : set_(executor) {
    for (StopSignal s : signals) set_.add(number_of(s));
}

boost::system::error_code SignalWait::add(StopSignal signal) {
    boost::system::error_code ec;
    set_.add(number_of(signal), ec);
    return ec;
}

boost::asio::awaitable<std::tuple<boost::system::error_code, int>> SignalWait::next() {
    co_return co_await set_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

boost::asio::awaitable<int> SignalWait::wait() { co_return co_await set_.async_wait(boost::asio::use_awaitable); }

}  // namespace mendrel::platform
