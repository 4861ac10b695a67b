#pragma once
// Which of a run's pages is the current one: switching to a listed page and
// bringing the current page forward after pages opened or closed.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "runner/surfaces/page/context/context.hpp"

namespace mendrel::runner {

// Makes a listed page the current one and brings it forward.
boost::asio::awaitable<void> select_page(BrowserContext& context, uint64_t number);
// Catches up with a current page moved by a close, or brings the current
// page forward again after a page opened; otherwise sends nothing.
boost::asio::awaitable<void> bring_to_front(BrowserContext& context);
boost::asio::awaitable<void> bring_to_front_inner(BrowserContext& context);

}  // namespace mendrel::runner
