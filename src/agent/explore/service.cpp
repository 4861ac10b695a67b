#include "agent/explore/service.hpp"

#include <set>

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
    std::vector<Uuid> reserved;
    {
        std::lock_guard lock(pending_mutex_);
        for (const auto& [id, tasks] : pending_) reserved.push_back(id);
    }
    std::vector<Uuid> ids;
    {
        std::lock_guard lock(sessions_mutex_);
        for (const auto& [id, entry] : sessions_) ids.push_back(id);
    }
    ids.insert(ids.end(), reserved.begin(), reserved.end());
    return ids;
}

std::shared_ptr<runner::ExploreSessionSlot> ExploreService::find_session(const Uuid& id) {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.session;
}

std::optional<ExploreSessionEntry> ExploreService::take_session(const Uuid& id,
                                                                const runner::ExploreSessionSlot* only) {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    if (only && it->second.session.get() != only) return std::nullopt;
    ExploreSessionEntry entry = std::move(it->second);
    sessions_.erase(it);
    return entry;
}

std::optional<ExploreSessionEntry> ExploreService::put_session(const Uuid& id, ExploreSessionEntry entry) {
    std::lock_guard lock(sessions_mutex_);
    auto [it, added] = sessions_.try_emplace(id);
    std::optional<ExploreSessionEntry> replaced;
    if (!added) replaced = std::move(it->second);
    it->second = std::move(entry);
    return replaced;
}

std::vector<std::pair<Uuid, ExploreSessionEntry>> ExploreService::take_sessions_if(
    const std::function<bool(const ExploreSessionEntry&)>& due) {
    std::vector<std::pair<Uuid, ExploreSessionEntry>> taken;
    std::lock_guard lock(sessions_mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (due(it->second)) {
            taken.emplace_back(it->first, std::move(it->second));
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

bool ExploreService::reserve(const Uuid& session) {
    if (session_limit > 0) {
        const auto ids = with_state();
        const std::set<Uuid> held(ids.begin(), ids.end());
        if (!held.contains(session) && held.size() >= session_limit) return false;
    }
    std::lock_guard lock(pending_mutex_);
    ++pending_[session];
    return true;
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
