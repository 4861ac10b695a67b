#pragma once
// Blocking work handed from a task to a pool of threads meant for it.

#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mendrel {

// Runs `work`, which may block (a read that waits for its peer, a wait for
// a child, a sleep), on `pool` and gives its result, or its exception, to
// the awaiting task, which resumes on its own executor. A runtime thread
// keeps what its handler starts to itself until the handler returns:
// blocking there would strand that work.
//
// The awaiting task's cancellation is not passed on: a plain call cannot be
// stopped, and a spawned task cancelled once its work is done throws on the
// pool's thread, where nothing catches it. A cancelled task therefore waits
// for the call to return and then ends at its next step.
template <class Pool, class Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> off_runtime(Pool& pool, Work work) {
    using R = std::invoke_result_t<Work&>;
    co_return co_await boost::asio::co_spawn(
        pool, [&work]() -> boost::asio::awaitable<R> { co_return work(); },
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

}  // namespace mendrel
