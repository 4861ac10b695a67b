#pragma once
// A monitor of the applied configuration run at once on the server's
// request, through the same gates as its scheduled runs; the run posts its
// own result and queues it only when that post fails.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/api/answers.hpp"
#include "agent/api/api_client.hpp"
#include "agent/api/sender.hpp"
#include "agent/explore/run_hook.hpp"
#include "agent/service/run_state.hpp"
#include "core/json.hpp"

namespace mendrel::agent {

boost::asio::awaitable<json::Json> handle_manual_run(std::shared_ptr<ServerSender> sender, ApiClient api,
                                                     std::string token,
                                                     std::shared_ptr<ServiceRunState> state, ExploreRequest request);

ManualRunHandler manual_run_handler(ApiClient api, std::string token, std::shared_ptr<ServiceRunState> state);

}  // namespace mendrel::agent
