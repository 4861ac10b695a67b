#pragma once
// When an exploration session ends on its own: idle too long, open too long,
// or its target (page, browser, desktop worker) gone. These checks only
// read; ending a session is its owner's work.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "runner/cdp/connection.hpp"

namespace mendrel::runner {

inline constexpr std::chrono::seconds EXPLORE_IDLE_LIMIT{600};
inline constexpr std::chrono::seconds EXPLORE_AGE_LIMIT{1800};

// A browser page target: the page's crashed flag (set by its event pump)
// and its browser's connection.
struct ExplorePageTarget {
    std::shared_ptr<const std::atomic<bool>> crashed;
    std::shared_ptr<CdpConnection> connection;
};

// A desktop application target: whether its worker link is still open.
struct ExploreDesktopTarget {
    std::function<bool()> worker_link_open;
};

struct ExploreSession {
    bool ended = false;
    std::variant<ExploreDesktopTarget, ExplorePageTarget> target;
    Clock::time_point opened_at{};
    Clock::time_point last_activity{};

    // The earlier of last activity + 600 s and opening + 1800 s.
    Clock::time_point expires_at() const;
};

// A session record behind its own lock; the sweep only ever tries the lock.
class ExploreSessionSlot {
public:
    explicit ExploreSessionSlot(ExploreSession s) : session(std::move(s)) {}
    bool try_lock() {
        bool expected = false;
        return held_.compare_exchange_strong(expected, true);
    }
    void unlock() { held_.store(false); }
    ExploreSession session;

private:
    std::atomic<bool> held_{false};
};

using ExploreSessionId = std::array<uint8_t, 16>;
// The session table; its owner guards it with a mutex of its own.
using ExploreSessionTable = std::map<ExploreSessionId, std::shared_ptr<ExploreSessionSlot>>;

// Whether the session was ended or its target is gone; the caller holds the
// session's lock.
bool run_target_gone(const ExploreSession& session);

// The sessions that expired by `now` or whose target is gone; sessions whose
// lock is held are passed over this time.
std::vector<ExploreSessionId> sessions_to_end(const ExploreSessionTable& table, Clock::time_point now);

}  // namespace mendrel::runner
