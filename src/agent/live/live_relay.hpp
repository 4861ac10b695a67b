#pragma once
// The live view relay: runs register here and receive the live state they
// keep current; the server's watch list (from each exploration poll) opens
// and closes views; each open view has a poster task that waits for the
// watched run and posts its frames to POST live/{view}. While a view shows
// a desktop run, the desktop engine's live-view flag is set.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/api/api_client.hpp"
#include "agent/api/listener_answers.hpp"
#include "core/async_lock.hpp"
#include "core/channel.hpp"
#include "core/locked.hpp"
#include "core/task.hpp"
#include "core/uuid.hpp"
#include "runner/api/live.hpp"

namespace mendrel::agent {

class Engines;
class LiveRelay;

// The most views the relay serves at once. Each open view posts up to two
// frames a second: views a watch list names past this many are not opened
// (and so not listed as open in the next poll), however many the server
// asks for.
inline constexpr size_t kMostLiveViews = 16;

// What a view watches, and the key a run registers under.
struct LiveRunKind {
    struct Case {
        Uuid id;
    };
    struct Session {
        Uuid id;
    };
    struct Monitor {
        std::string name;
    };
    std::variant<Case, Session, Monitor> target;

    static LiveRunKind case_run(Uuid id) { return {Case{id}}; }
    static LiveRunKind session(Uuid id) { return {Session{id}}; }
    static LiveRunKind monitor(std::string name) { return {Monitor{std::move(name)}}; }

    bool is_monitor() const { return std::holds_alternative<Monitor>(target); }
    // "Case(…)", "Session(…)", "Monitor(…)".
    std::string text() const;
    friend bool operator==(const LiveRunKind& a, const LiveRunKind& b);
    friend bool operator<(const LiveRunKind& a, const LiveRunKind& b);
};

// A run's place in the relay. The run keeps it for its whole life and
// writes its state; dropping it unregisters the run (a started run that
// recorded no end gets one: error, "the run ended on the runner").
class LiveRegistration {
public:
    LiveRegistration(LiveRunKind key, std::shared_ptr<LiveRelay> relay, std::shared_ptr<runner::LiveState> state);
    LiveRegistration(LiveRegistration&&) noexcept = default;
    LiveRegistration& operator=(LiveRegistration&& other) noexcept;
    LiveRegistration(const LiveRegistration&) = delete;
    LiveRegistration& operator=(const LiveRegistration&) = delete;
    ~LiveRegistration() { release(); }

    const LiveRunKind& key() const { return key_; }
    // The state the run writes: hand it to the run as `RunOptions::live`.
    const std::shared_ptr<runner::LiveState>& state() const { return state_; }

private:
    void release();

    LiveRunKind key_;
    std::shared_ptr<LiveRelay> relay_;
    std::shared_ptr<runner::LiveState> state_;
};

// The slot of one key: the newest registered run's state or none. The
// relay keeps it while it holds a run or an open view watches it.
struct LiveRunSlot {
    Watch<std::shared_ptr<runner::LiveState>> cell{nullptr};
};

// Posts a frame to POST live/{view} of the agent listener with the runner
// token.
runner::LivePost listener_post(ApiClient api, std::string token);

class LiveRelay : public std::enable_shared_from_this<LiveRelay> {
public:
    // The relay of the service loop or the paired runner: frames go to the
    // agent listener with the runner token. Poster tasks run on `executor`.
    static std::shared_ptr<LiveRelay> create(bool enabled, ApiClient api, std::string token,
                                             std::shared_ptr<Engines> engines, boost::asio::any_io_executor executor);
    // The same over any post function, with the view loop's times.
    static std::shared_ptr<LiveRelay> with_post(bool enabled, runner::LivePost post, std::shared_ptr<Engines> engines,
                                                boost::asio::any_io_executor executor,
                                                runner::LiveLoopTimes times = {});

    LiveRelay(bool enabled, runner::LivePost post, std::shared_ptr<Engines> engines,
              boost::asio::any_io_executor executor, runner::LiveLoopTimes times);
    // Ends every poster task.
    ~LiveRelay();
    LiveRelay(const LiveRelay&) = delete;
    LiveRelay& operator=(const LiveRelay&) = delete;

    bool enabled() const { return enabled_; }

    // A run starts: its new live state under `key`, replacing an older run
    // of the same key in the slot. None when the relay is off.
    std::optional<LiveRegistration> register_run(LiveRunKind key, std::string test, runner::RunKind kind,
                                                 runner::EngineKind engine, std::optional<Uuid> run_id);
    // The open views, ascending; none when the relay is off.
    std::optional<std::vector<Uuid>> views() const;
    // Opens a view for each new entry and closes those no longer listed.
    void apply_watch(std::vector<LiveWatch> list);
    // Marks or unmarks a view as showing a desktop run, then brings the
    // desktop engine's flag up to date.
    boost::asio::awaitable<void> set_desktop_view(Uuid view, bool on);

    // The slot of `key`, when there is one.
    std::shared_ptr<LiveRunSlot> slot(const LiveRunKind& key) const;

private:
    friend class LiveRegistration;

    struct OpenView {
        LiveWatch entry;
        TaskHandle poster;
        // The key it watches: its slot is kept while the view is open.
        LiveRunKind target;
    };
    struct ByBytes {
        bool operator()(const Uuid& a, const Uuid& b) const { return a.bytes < b.bytes; }
    };
    // The slots and the open views, behind one lock held only to look at or
    // change them.
    struct Relay {
        std::map<LiveRunKind, std::shared_ptr<LiveRunSlot>> runs;
        std::map<Uuid, OpenView, ByBytes> views;
        // The open views' count by the key each watches.
        std::map<LiveRunKind, size_t> watched;
        std::set<Uuid, ByBytes> desktop_views;
        // The listed views that name no single target, warned about once.
        std::set<Uuid, ByBytes> ignored_views;
        // Whether the latest watch list asked for more views than are
        // served, warned about once while the lists go on asking.
        bool past_most = false;

        // Closes the view at `it` and gives the next one.
        std::map<Uuid, OpenView, ByBytes>::iterator close(std::map<Uuid, OpenView, ByBytes>::iterator it);
        // Whether the slot of `key` holds no run and no view watches it.
        bool unused(const LiveRunKind& key, const LiveRunSlot& slot) const;
        // Removes the slots that hold no run and that no view watches.
        void prune();
    };

    void release(const LiveRunKind& key, const std::shared_ptr<runner::LiveState>& state);
    // Tells the desktop engine whether some view shows a desktop run.
    boost::asio::awaitable<void> sync_desktop_live_view();

    const runner::LivePost post_;
    const std::shared_ptr<Engines> engines_;
    const boost::asio::any_io_executor executor_;
    const runner::LiveLoopTimes times_;
    const bool enabled_;
    const AsyncSemaphore desktop_sync_{1};

    Locked<Relay> relay_;
};

}  // namespace mendrel::agent
