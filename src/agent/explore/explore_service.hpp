#pragma once
// The shared record of exploration in a running agent: the server
// connection, the run engines, the live relay, the open sessions, the
// session ids reserved for requests on their way, and the limits. The
// service loop and the paired runner each build one and run one poll task
// on it; every request task holds it too.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/api/api_client.hpp"
#include "agent/api/listener_answers.hpp"
#include "agent/explore/run_hook.hpp"
#include "agent/live/live_relay.hpp"
#include "agent/run_engines/engines.hpp"
#include "core/locked.hpp"
#include "core/uuid.hpp"

namespace mendrel::runner {
struct ExploreSessionSlot;
}

namespace mendrel::agent {

// The log target of exploration.
inline constexpr std::string_view kExploreTarget = "mendrel_agent::explore";

// One held session: the session behind its own lock, the desktop it holds
// (a desktop session) and its place in the live relay. Dropping the entry
// releases all three.
struct ExploreSessionEntry {
    std::shared_ptr<runner::ExploreSessionSlot> session;
    std::optional<DesktopHold> desktop;
    std::optional<LiveRegistration> live;
};

class ExploreService {
public:
    // Starts nothing and logs nothing. A session limit of 0: exploration is
    // off on this runner. The run hook is the service loop's manual-run
    // path; the paired runner has none.
    static std::shared_ptr<ExploreService> create(ApiClient client, std::string token,
                                                  std::shared_ptr<Engines> engines, uint32_t session_limit,
                                                  bool desktop_enabled, std::optional<ManualRunHandler> run_hook,
                                                  std::shared_ptr<LiveRelay> relay);

    ExploreService(ApiClient client, std::string token, std::shared_ptr<Engines> engines, uint32_t session_limit,
                   bool desktop_enabled, std::optional<ManualRunHandler> run_hook, std::shared_ptr<LiveRelay> relay);
    ExploreService(const ExploreService&) = delete;
    ExploreService& operator=(const ExploreService&) = delete;

    const ApiClient client;
    const std::string token;
    const std::shared_ptr<Engines> engines;
    const std::shared_ptr<LiveRelay> relay;
    const std::optional<ManualRunHandler> run_hook;
    const uint32_t session_limit;
    const bool desktop_enabled;

    // The open session under `id`, if any.
    std::shared_ptr<runner::ExploreSessionSlot> find_session(const Uuid& id);
    // Takes the entry out of the table; with `only`, only when it holds that
    // session (a newer session under the same id stays).
    std::optional<ExploreSessionEntry> take_session(const Uuid& id, const runner::ExploreSessionSlot* only = nullptr);
    // Puts the entry under `id`, and gives back the one it replaces.
    std::optional<ExploreSessionEntry> put_session(const Uuid& id, ExploreSessionEntry entry);
    // Takes out every entry `due` says is over, in the table's order.
    std::vector<std::pair<Uuid, ExploreSessionEntry>> take_sessions_if(
        const std::function<bool(const ExploreSessionEntry&)>& due);

    // The session ids held: every key of the session table, then every
    // reserved id, both read at one moment. An id both open and reserved is
    // listed twice.
    std::vector<Uuid> with_state();

    // The poll task reserves the session id of an `open` or `try` request
    // before that request's task starts. An id the runner does not hold yet
    // is reserved only while fewer than `session_limit` ids are held; false
    // when it is not, and the request is refused. A limit of 0 reserves
    // every id: the request's task refuses it as exploration being off.
    // The count and the reservation are one step.
    bool reserve(const Uuid& session);
    // A request's task has served its request. Only the task of an `open`
    // or `try` gives its reservation back; the id stays reserved until the
    // last such task of it has ended.
    void release(const ExploreRequest& request);

private:
    // The open sessions and the reserved ids, behind one lock held for one
    // lookup, insertion, removal or copy, never across a wait and never
    // while a session's own lock is held.
    struct Held {
        std::map<Uuid, ExploreSessionEntry> sessions;
        // Reserved ids, each with the number of its `open` and `try` tasks
        // still running.
        std::map<Uuid, uint32_t> pending;
    };
    static std::vector<Uuid> held_ids(const Held& held);
    Locked<Held> held_;
};

}  // namespace mendrel::agent
