/*
 * Tells when an explore session is over, either because its idle or age limit has passed or
 * because what it drives is gone.
 */
#include "runner/explore/expiry.hpp"

namespace mendrel::runner {

Clock::time_point ExploreSession::expires_at() const {
    auto idle = last_activity + EXPLORE_IDLE_LIMIT;
    auto age = opened_at + EXPLORE_AGE_LIMIT;
    return std::min(idle, age);
}

bool run_target_gone(const ExploreSession& session) {
    if (session.ended) return true;
    // A desktop target with no link check set counts as gone, as does a page target without a
    // connection.
    if (const auto* desktop = std::get_if<ExploreDesktopTarget>(&session.target))
        return !desktop->worker_link_open || !desktop->worker_link_open();
    const auto& page = std::get<ExplorePageTarget>(session.target);
    if (page.crashed && page.crashed->load()) return true;
    return !page.connection || page.connection->is_closed();
}

std::vector<ExploreSessionId> sessions_to_end(const ExploreSessionTable& table, Clock::time_point now) {
    std::vector<ExploreSessionId> out;
    for (const auto& [id, slot] : table) {
        // A slot locked elsewhere is skipped, not waited for; a later call can still select it.
        if (!slot->try_lock()) continue;
        bool selected = slot->session.expires_at() <= now || run_target_gone(slot->session);
        slot->unlock();
        if (selected) out.push_back(id);
    }
    return out;
}

}  // namespace mendrel::runner
