#pragma once
// The wait that ends once a run's stop signal has fired.

#include <boost/asio/awaitable.hpp>

#include "runner/api/run.hpp"

namespace mendrel::agent {

using CancelToken = runner::CancelSignal;

// Completes once the token is cancelled, at once when it already is. Safe
// to abandon at any point: an abandoned wait leaves nothing registered.
boost::asio::awaitable<void> wait_cancelled(CancelToken& token);

}  // namespace mendrel::agent
