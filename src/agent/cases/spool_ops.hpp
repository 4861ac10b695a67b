#pragma once
// Spool operations from a coroutine: each runs on the blocking pool, whole
// under the case worker's one lock, and its outcome comes back to the
// caller's executor. The lock is never held across an await.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/cases/case_worker.hpp"

namespace mendrel::agent {

namespace detail {

template <class R>
using SpoolOutcome = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <class Fn>
struct SpoolOpInitiation {
    CaseWorker* worker;
    Fn fn;
    template <class Handler>
    void operator()(Handler&& handler) {
        using R = std::invoke_result_t<Fn&, CaseSpool&>;
        auto ex = boost::asio::get_associated_executor(handler);
        boost::asio::post(worker->blocking, [w = worker, fn = std::move(fn), h = std::forward<Handler>(handler),
                                             ex]() mutable {
            std::exception_ptr failure;
            std::optional<SpoolOutcome<R>> out;
            try {
                if constexpr (std::is_void_v<R>) {
                    w->with_spool(fn);
                    out.emplace();
                } else {
                    out.emplace(w->with_spool(fn));
                }
            } catch (...) {
                failure = std::current_exception();
            }
            boost::asio::post(ex, [h = std::move(h), failure, out = std::move(out)]() mutable {
                std::move(h)(failure, out ? std::move(*out) : SpoolOutcome<R>{});
            });
        });
    }
};

}  // namespace detail

// `fn(CaseSpool&)` on the blocking pool under the case worker's lock.
template <class Fn>
auto on_spool(CaseWorker& worker, Fn fn) {
    using R = detail::SpoolOutcome<std::invoke_result_t<Fn&, CaseSpool&>>;
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr, R)>(
        detail::SpoolOpInitiation<Fn>{&worker, std::move(fn)}, boost::asio::use_awaitable);
}

}  // namespace mendrel::agent
