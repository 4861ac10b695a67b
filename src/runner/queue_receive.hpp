#pragma once
// An awaitable receive from a queue of core/channel.hpp whose co_await
// expression holds no temporary owning a reference: g++ 12 destroys such
// temporaries twice, which frees the queue early (Channel::receive and
// Watch::changed are affected).

#include <memory>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/channel.hpp"

namespace mendrel::runner {

template <class T>
boost::asio::awaitable<std::optional<T>> receive_from(std::shared_ptr<detail::QueueState<T>> queue) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto* q = &queue;
    auto* e = &executor;
    std::optional<T> value =
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::optional<T>)>(
            [q, e](auto handler) { (*q)->async_pop(*q, std::move(handler), *e); }, boost::asio::use_awaitable);
    co_return value;
}

}  // namespace mendrel::runner
