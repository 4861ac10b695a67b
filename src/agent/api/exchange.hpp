#pragma once
// One HTTP exchange with the agent listener, below the loops' pacing. Only
// the sender (agent/api/sender.hpp) sends through it, so every request of
// every loop goes by the sender's pauses; the layering check keeps it so.

#include <boost/asio/awaitable.hpp>

#include "agent/api/api_client.hpp"

namespace mendrel::agent {

// Builds and sends one request and reads its answer. Failures of the
// exchange are Transport errors; any status is an answer.
boost::asio::awaitable<ApiResult> send_request(const ApiClient& api, const ApiRequest& request);

}  // namespace mendrel::agent
