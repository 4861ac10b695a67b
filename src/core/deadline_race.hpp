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

// The same race with a third runner: `stop`, spawned beside the operation,
// ends the race as the deadline does once it returns (a stop of the whole
// run). It is cancelled when the operation wins.
template <class T>
boost::asio::awaitable<std::optional<T>> until_deadline(boost::asio::awaitable<T> op, Clock::time_point deadline,
                                                        boost::asio::awaitable<void> stop) {
    auto ex = co_await boost::asio::this_coro::executor;
    struct Race {
        boost::asio::cancellation_signal signal;
        boost::asio::cancellation_signal stop_signal;
        bool fired = false;
        bool over = false;
        bool stop_done = false;
    };
    auto race = std::make_shared<Race>();
    auto end_race = [race] {
        if (race->fired || race->over) return;
        race->fired = true;
        race->signal.emit(boost::asio::cancellation_type::terminal);
    };
    Clock::Alarm alarm(ex, deadline, end_race);
    boost::asio::co_spawn(ex, std::move(stop),
                          boost::asio::bind_cancellation_slot(race->stop_signal.slot(),
                                                              [race, end_race](std::exception_ptr e) {
                                                                  race->stop_done = true;
                                                                  if (!e) end_race();
                                                              }));
    std::optional<T> result;
    std::exception_ptr failure;
    try {
        result = co_await boost::asio::co_spawn(
            ex, detail::optional_of(std::move(op)),
            boost::asio::bind_cancellation_slot(race->signal.slot(), boost::asio::use_awaitable));
    } catch (...) {
        failure = std::current_exception();
    }
    race->over = true;
    alarm.cancel();
    if (!race->stop_done) race->stop_signal.emit(boost::asio::cancellation_type::terminal);
    if (race->fired) co_return std::nullopt;
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

}  // namespace mendrel
