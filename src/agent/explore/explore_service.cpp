/*
 * Keeps the open sessions and the reserved ids behind one lock, and does each lookup or change in
 * a single step under it. Entries taken out or replaced are handed to the caller, who closes them
 * outside the lock. An id is reserved first, enters the table when its open succeeds and is
 * released last, so it counts towards the limit throughout.
 */
#include "agent/explore/explore_service.hpp"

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

// Works on a Held the caller has already locked, so reserve can count and insert under the one
// lock it holds.
std::vector<Uuid> ExploreService::held_ids(const Held& held) {
    std::vector<Uuid> ids;
    ids.reserve(held.sessions.size() + held.pending.size());
    for (const auto& [id, entry] : held.sessions) ids.push_back(id);
    for (const auto& [id, tasks] : held.pending) ids.push_back(id);
    return ids;
}

std::vector<Uuid> ExploreService::with_state() {
    return held_.with([](const Held& held) { return held_ids(held); });
}

std::shared_ptr<runner::ExploreSessionSlot> ExploreService::find_session(const Uuid& id) {
    return held_.with([&](Held& held) -> std::shared_ptr<runner::ExploreSessionSlot> {
        auto it = held.sessions.find(id);
        return it == held.sessions.end() ? nullptr : it->second.session;
    });
}

std::optional<ExploreSessionEntry> ExploreService::take_session(const Uuid& id,
                                                                const runner::ExploreSessionSlot* only) {
    return held_.with([&](Held& held) -> std::optional<ExploreSessionEntry> {
        auto it = held.sessions.find(id);
        if (it == held.sessions.end()) return std::nullopt;
        if (only && it->second.session.get() != only) return std::nullopt;
        ExploreSessionEntry entry = std::move(it->second);
        held.sessions.erase(it);
        return entry;
    });
}

std::optional<ExploreSessionEntry> ExploreService::put_session(const Uuid& id, ExploreSessionEntry entry) {
    return held_.with([&](Held& held) {
        // try_emplace leaves an existing entry in place, so it can be moved out before the
        // assignment; assigning straight over it would drop the old session without the caller
        // getting it to close.
        auto [it, added] = held.sessions.try_emplace(id);
        std::optional<ExploreSessionEntry> replaced;
        if (!added) replaced = std::move(it->second);
        it->second = std::move(entry);
        return replaced;
    });
}

std::vector<std::pair<Uuid, ExploreSessionEntry>> ExploreService::take_sessions_if(
    const std::function<bool(const ExploreSessionEntry&)>& due) {
    return held_.with([&](Held& held) {
        std::vector<std::pair<Uuid, ExploreSessionEntry>> taken;
        for (auto it = held.sessions.begin(); it != held.sessions.end();) {
            // The predicate runs under the table's lock, so it must be quick and must not call
            // back into this service.
            if (due(it->second)) {
                taken.emplace_back(it->first, std::move(it->second));
                it = held.sessions.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    });
}

bool ExploreService::reserve(const Uuid& session) {
    return held_.with([&](Held& held) {
        if (session_limit > 0) {
            const auto ids = held_ids(held);
            // A set, because an id both open and reserved is listed twice but counts once. With a
            // limit of 2, A open and reserved and B open give {A, B}: a new C is refused, while A
            // or B may be reserved again.
            const std::set<Uuid> in_use(ids.begin(), ids.end());
            if (!in_use.contains(session) && in_use.size() >= session_limit) return false;
        }
        ++held.pending[session];
        return true;
    });
}

void ExploreService::release(const ExploreRequest& request) {
    auto op = runner::parse_explore_op(request.op);
    // Mirrors the reservation: another operation would lower a count it never raised. An unknown
    // word parses to nothing and also returns here.
    if (op != runner::ExploreOp::Open && op != runner::ExploreOp::Try) return;
    held_.with([&](Held& held) {
        auto it = held.pending.find(request.session);
        if (it == held.pending.end()) return;
        // Two tasks on one id count 2, then 1, then 0. The entry goes at 0 because held_ids lists
        // ids whatever their count, and a leftover would use up the limit.
        if (--it->second == 0) held.pending.erase(it);
    });
}

}  // namespace mendrel::agent
