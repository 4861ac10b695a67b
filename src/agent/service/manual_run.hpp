#pragma once
// A monitor of the applied configuration run at once on the server's
// request, through the same gates as its scheduled runs; the run posts its
// own result and queues it only when that post fails.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/api/api_client.hpp"
#include "agent/api/listener_answers.hpp"
#include "agent/api/sender.hpp"
#include "agent/explore/run_hook.hpp"
#include "agent/service/run_state.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"

#include <set>

namespace mendrel::agent {

// The manual runs that wait for a run of their monitor to end, by monitor
// name: one a monitor. A request that finds one waiting already is refused
// at once, so however many the server sends, a monitor has at most one
// manual run under way and one waiting.
class ManualRunWaits {
public:
    // Whether a run of `name` may wait; false while another one waits.
    bool enter(const std::string& name);
    void leave(const std::string& name);

private:
    Locked<std::set<std::string>> waiting_;
};

boost::asio::awaitable<MaskedAnswer> handle_manual_run(std::shared_ptr<ServerSender> sender, ApiClient api,
                                                     std::string token,
                                                     std::shared_ptr<ServiceRunState> state, ExploreRequest request,
                                                     std::shared_ptr<ManualRunWaits> waits = nullptr);

ManualRunHandler manual_run_handler(ApiClient api, std::string token, std::shared_ptr<ServiceRunState> state);

}  // namespace mendrel::agent
