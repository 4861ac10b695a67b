#pragma once
// One HTTP exchange with the agent listener, below the loops' pacing. Only
// the sender (agent/api/sender.hpp) sends through it, so every request of
// every loop goes by the sender's pauses; the layering check keeps it so.
// The records are api_client.hpp's, named here only, so that the client
// that defines the exchange and this door do not include each other.

#include <variant>

#include <boost/asio/awaitable.hpp>

namespace mendrel::agent {

struct ApiClient;
struct ApiRequest;
struct ApiAnswer;
struct ClientError;
using ApiResult = std::variant<ApiAnswer, ClientError>;

// Builds and sends one request and reads its answer. Failures of the
// exchange are Transport errors; any status is an answer.
boost::asio::awaitable<ApiResult> send_request(const ApiClient& api, const ApiRequest& request);

}  // namespace mendrel::agent
