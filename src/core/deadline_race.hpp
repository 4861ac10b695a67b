#pragma once
// An operation raced against a deadline, as `op || Clock::sleep_until(t)`
// does, for the paths every operation of a run takes: the operation is
// spawned once and the deadline is an alarm, so that an operation that wins
// resumes its caller without waiting for a timer's cancellation to come
// round. When the deadline comes first the operation is cancelled (terminal)
// and awaited to its end, and the race gives nothing.

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.hpp"

namespace mendrel {

namespace detail {

template <class T>
boost::asio::awaitable<std::optional<T>> optional_of(boost::asio::awaitable<T> op) {
    co_return co_await std::move(op);
}

}  // namespace detail

template <class T>
boost::asio::awaitable<std::optional<T>> until_deadline(boost::asio::awaitable<T> op, Clock::time_point deadline) {
    auto ex = co_await boost::asio::this_coro::executor;
    struct Race {
        boost::asio::cancellation_signal signal;
        bool fired = false;
    };
    auto race = std::make_shared<Race>();
    Clock::Alarm alarm(ex, deadline, [race] {
        race->fired = true;
        race->signal.emit(boost::asio::cancellation_type::terminal);
    });
    std::optional<T> result;
    std::exception_ptr failure;
    try {
        result = co_await boost::asio::co_spawn(
            ex, detail::optional_of(std::move(op)),
            boost::asio::bind_cancellation_slot(race->signal.slot(), boost::asio::use_awaitable));
    } catch (...) {
        failure = std::current_exception();
    }
    alarm.cancel();
    // What the cancelled operation gave, or threw, is the loser's.
    if (race->fired) co_return std::nullopt;
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

}  // namespace mendrel
