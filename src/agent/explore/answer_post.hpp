#pragma once
// Posting a request's answer to explore/answers: up to five attempts; a
// client error (4xx other than 429) is not retried; other failures wait 1,
// 2, 4 and 8 seconds between attempts. An answer that cannot be posted is
// logged and dropped.

#include <boost/asio/awaitable.hpp>

#include "agent/api/api_client.hpp"
#include "core/json.hpp"
#include "agent/api/masked_answer.hpp"
#include "core/uuid.hpp"

namespace mendrel::agent {

class ExploreService;

inline constexpr int kExploreAnswerAttempts = 5;

boost::asio::awaitable<void> post_explore_answer_retrying(ApiClient client, std::string token, Uuid request,
                                                          MaskedAnswer answer);
boost::asio::awaitable<void> post_explore_answer_retrying(ExploreService& service, Uuid request, MaskedAnswer answer);

}  // namespace mendrel::agent
