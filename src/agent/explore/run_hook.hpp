#pragma once
// The hook through which exploration hands a `run` request to the service
// loop's manual runs.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "agent/api/listener_answers.hpp"
#include "core/json.hpp"
#include "agent/api/masked_answer.hpp"

namespace mendrel::agent {

// Given a `run` request, the answer to it; never fails.
using ManualRunHandler = std::function<boost::asio::awaitable<MaskedAnswer>(ExploreRequest)>;

}  // namespace mendrel::agent
