#pragma once
// A frame's part of an element search: the main frame's awaited, a child
// frame's bounded (the two engines' searches share it).

#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/clock.hpp"
#include "runner/surfaces/page/frames/frames.hpp"
#include "runner/surfaces/page/locate/element_search.hpp"

namespace mendrel::runner {

// The main frame's part is awaited: its silence is the page's, so that the
// wait around the search meets a page that does not answer, not a page
// without the element. A child frame's part is given kChildFrameSearchLimit:
// none when it has not answered by then, its world forgotten, and the search
// passes over it for the others, as if it held no match.
template <class T>
boost::asio::awaitable<std::optional<T>> frame_part(const Page& page, const FrameRecord& frame,
                                                     boost::asio::awaitable<T> part) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (frame.depth == 0) co_return co_await std::move(part);
    auto outcome = co_await (std::move(part) || Clock::sleep(kChildFrameSearchLimit));
    if (outcome.index() == 1) {
        forget_world(page, frame.id);
        co_return std::nullopt;
    }
    co_return std::get<0>(std::move(outcome));
}

}  // namespace mendrel::runner
