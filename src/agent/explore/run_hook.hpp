#pragma once
// The hook through which exploration hands a `run` request to the service
// loop's manual runs.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "agent/api/answers.hpp"
#include "core/json.hpp"

namespace mendrel::agent {

// Given a `run` request, the JSON answer to it; never fails.
using ManualRunHandler = std::function<boost::asio::awaitable<json::Json>(ExploreRequest)>;

}  // namespace mendrel::agent
