#pragma once
// The exploration poll: in an endless cycle it ends the sessions that are
// idle, expired or crashed, asks the server for exploration requests with
// the sessions it holds and its free capacity, hands the answer's live-view
// watches to the relay and starts one task per request; an `open` or
// `try` for a new session past the session limit is refused instead, so
// the runner never holds more than it offered. Failed polls are
// counted, logged sparingly and retried after a growing wait or the
// server's Retry-After.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/api/listener_answers.hpp"
#include "agent/api/reports.hpp"
#include "agent/explore/explore_service.hpp"

namespace mendrel::agent {

// What one poll cycle does beside the server call: the sweep before each
// poll, and the body of the task started for each request.
struct ExplorePollSteps {
    std::function<boost::asio::awaitable<void>(std::shared_ptr<ExploreService>)> sweep;
    std::function<boost::asio::awaitable<void>(std::shared_ptr<ExploreService>, ExploreRequest)> serve;
};

// The sweep and the request handler of the exploration service.
ExplorePollSteps explore_poll_steps();

// Runs until cancelled; never ends on its own and never gives up.
boost::asio::awaitable<void> explore_poll_task(std::shared_ptr<ExploreService> service);
boost::asio::awaitable<void> explore_poll_task(std::shared_ptr<ExploreService> service, ExplorePollSteps steps);

// The poll body of this moment: the held ids, the free capacity (never
// below 0) and the open live views (left out while live views are off).
ExplorePollBody explore_poll_body(ExploreService& service);

// The wait after the `failures`-th failed poll in a row: the status
// error's Retry-After seconds when it gave some above 0 (an hour at most),
// else 2^min(n, 5) seconds.
std::chrono::seconds explore_poll_wait(const ClientError& error, uint32_t failures);

// The answer to an `open` or `try` for a new session while the runner
// holds `limit` already.
std::string explore_limit_text(uint32_t limit);

// Whether the `failures`-th failure in a row is logged: the 1st and every
// 20th.
bool explore_poll_logs(uint32_t failures);

}  // namespace mendrel::agent
