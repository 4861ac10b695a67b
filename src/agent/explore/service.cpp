#include "agent/explore/service.hpp"

#include "runner/api/explore.hpp"

namespace mendrel::agent {

std::shared_ptr<ExploreService> ExploreService::create(ApiClient client, std::string token,
                                                       std::shared_ptr<Engines> engines, uint32_t session_limit,
                                                       bool desktop_enabled, std::optional<ManualRunHandler> run_hook,
                                                       std::shared_ptr<LiveRelay> relay) {
    return std::make_shared<ExploreService>(std::move(client), std::move(token), std::move(engines), session_limit,
                                            desktop_enabled, std::move(run_hook), std::move(relay));
}

ExploreService::ExploreService(ApiClient client_, std::string token_, std::shared_ptr<Engines> engines_,
                               uint32_t session_limit_, bool desktop_enabled_,
                               std::optional<ManualRunHandler> run_hook_, std::shared_ptr<LiveRelay> relay_)
    : client(std::move(client_)),
      token(std::move(token_)),
      engines(std::move(engines_)),
      relay(std::move(relay_)),
      run_hook(std::move(run_hook_)),
      session_limit(session_limit_),
      desktop_enabled(desktop_enabled_) {}

std::vector<Uuid> ExploreService::with_state() {
    std::vector<Uuid> ids;
    {
        std::lock_guard lock(sessions_mutex);
        for (const auto& [id, entry] : sessions) ids.push_back(id);
    }
    std::lock_guard lock(pending_mutex_);
    for (const auto& [id, tasks] : pending_) ids.push_back(id);
    return ids;
}

void ExploreService::reserve(const Uuid& session) {
    std::lock_guard lock(pending_mutex_);
    ++pending_[session];
}

void ExploreService::release(const ExploreRequest& request) {
    auto op = runner::parse_explore_op(request.op);
    if (op != runner::ExploreOp::Open && op != runner::ExploreOp::Try) return;
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(request.session);
    if (it == pending_.end()) return;
    if (--it->second == 0) pending_.erase(it);
}

}  // namespace mendrel::agent
