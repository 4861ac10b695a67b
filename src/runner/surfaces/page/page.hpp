#pragma once
// A run's page: the handle of one attached page target, the state the page
// event pump keeps current for it, the run's resolved browser settings, and
// the step primitives every browser step reaches the page through.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/locked.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/engines/capture/capture_store.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/engines/proxy/guard_answer.hpp"
#include "documents/objects/delivered_browser.hpp"

namespace mendrel::runner {

struct PageEvents;     // the context's page event record (script services)
struct FrameSnapshot;  // a page's frames (frame resolution)

// The test's HTTP credentials as the run uses them: `password` holds the
// value of the secret the test names, `hosts` the normalized host list.
struct HttpAuthSetting : documents::HttpAuth {
    // Set when the password's secret could not be resolved.
    std::optional<std::string> password_error;
};

// The run's browser settings with every default filled; read-only once the
// first page is set up.
struct BrowserSettings {
    std::optional<documents::Geolocation> geolocation;
    std::optional<HttpAuthSetting> http_auth;
    std::string locale = "en-US";
    std::string timezone = "UTC";
    std::string color_scheme = "light";
    std::vector<std::string> allow_hosts;
    std::vector<std::string> permissions;
    std::vector<documents::Cookie> cookies;
    std::string start_url;
    std::string user_agent;  // filled by the context opener
    double device_scale_factor = 1.0;
    uint32_t width = 1280;
    uint32_t height = 800;
    bool mobile = false;
};

// A page's target: set once, the first value stays.
class OnceTarget {
public:
    // False when a value was already set.
    bool set(std::string target_id, std::string session_id) {
        return value_.with([&](std::optional<std::pair<std::string, std::string>>& value) {
            if (value) return false;
            value.emplace(std::move(target_id), std::move(session_id));
            return true;
        });
    }
    std::optional<std::pair<std::string, std::string>> get() const { return value_.get(); }

private:
    Locked<std::optional<std::pair<std::string, std::string>>> value_;
};

struct FrameState {
    std::map<std::string, std::string> child_sessions;  // session id -> target id (iframes)
    std::map<std::string, std::pair<std::string, std::string>> blocked_frames;  // frame id -> (host, URL)
    std::map<std::string, std::pair<std::string, int64_t>> worlds;  // frame id -> (name, context id)
    uint64_t version = 0;
};

// What the event pump keeps current for one page. The pump's thread writes
// it while steps read it: each flag is read through its getter and changes
// only through the event that sets it.
// `why` a page is not answering, with what of its browser is stopped
// when a helper process is ("… (its renderer is stopped)", "… (the
// browser's GPU process is stopped)"); as it stands otherwise, and for an
// unknown browser (-1).
std::string with_stopped_part(std::string why, int browser_process);

struct PageState {
    Watch<uint64_t> load_count{0};
    uint64_t number = 0;  // 0: none
    OnceTarget target;
    // The process of the browser the page is in; -1 when unknown.
    int browser_process = -1;
    // The run's capture store, shared by all its pages; locks for itself;
    // absent without capture.
    std::shared_ptr<RunCaptureStore> capture;

    // Runs `f` on the page's frame state under its lock; `f` does not wait
    // and asks the page nothing else.
    template <class F>
    decltype(auto) with_frames(F&& f) {
        return facts_.with([&](Facts& facts) -> decltype(auto) { return std::forward<F>(f)(facts.frames); });
    }
    template <class F>
    decltype(auto) with_frames(F&& f) const {
        return facts_.with([&](const Facts& facts) -> decltype(auto) { return std::forward<F>(f)(facts.frames); });
    }
    // A copy of the frame state taken at one moment.
    FrameState frames() const {
        return facts_.with([](const Facts& facts) { return facts.frames; });
    }

    // The main frame is loading.
    bool loading() const { return read(&Facts::loading); }
    // Set from the moment the page itself asks for a navigation of its main
    // frame (a link, a form, a script; one due now, not a timed refresh)
    // until the page lets go of it: the browser took it up (and `loading`
    // is set by then) or it ended in the page (a fragment, a javascript:
    // URL). The browser starts a load a while after the page asked for it,
    // and the settle pause waits across that gap.
    bool navigation_requested() const { return read(&Facts::navigation_requested); }
    bool crashed() const { return read(&Facts::crashed); }
    // The page's session is prepared.
    bool ready() const { return read(&Facts::ready); }
    bool closed() const { return read(&Facts::closed); }
    bool has_drag_sink() const {
        return facts_.with([](const Facts& facts) { return facts.drag_sink.has_value(); });
    }
    // Why the page no longer answers (its renderer loops in a script that
    // never yields, or is stopped), as the wait that first found it said;
    // none while it answers, and none again once it answers a question
    // after all (a long task of its own has ended). Nothing waits on such a
    // page while it is marked: later calls on it fail at once with this
    // text, and its pictures are not asked for.
    std::optional<std::string> not_answering() const { return read(&Facts::not_answering); }
    // The first finding stays; true when this one was it. Every command
    // waiting on the page is given up then (page_send).
    bool on_not_answering(std::string why) {
        if (not_answering()) return false;
        // Looked up outside the lock: the processes of the machine.
        why = with_stopped_part(std::move(why), browser_process);
        const std::optional<uint64_t> change = facts_.with([&](Facts& facts) -> std::optional<uint64_t> {
            if (facts.not_answering) return std::nullopt;
            facts.not_answering = std::move(why);
            return ++facts.mark_changes;
        });
        if (!change) return false;
        mark_changed_.set(*change);
        return true;
    }
    // The page answered the question a mark keeps asking it: the mark is
    // lifted, and a later finding marks it again. True when it was marked.
    bool on_answered_again() {
        const Clock::time_point now = Clock::now();
        const std::optional<uint64_t> change = facts_.with([&](Facts& facts) -> std::optional<uint64_t> {
            facts.last_answer = now;
            if (!facts.not_answering) return std::nullopt;
            facts.not_answering.reset();
            return ++facts.mark_changes;
        });
        if (!change) return false;
        mark_changed_.set(*change);
        return true;
    }
    // The page (its renderer) answered a command; when it last did.
    void on_answered() {
        const Clock::time_point now = Clock::now();
        facts_.with([&](Facts& facts) { facts.last_answer = now; });
    }
    std::optional<Clock::time_point> last_answered() const { return read(&Facts::last_answer); }
    // Returns once the page is marked not answering (at once when it is).
    // A mark lifted again before the wait saw it does not end the wait.
    boost::asio::awaitable<void> wait_not_answering() const { co_await wait_marked(true); }
    // Returns once the page is not marked (at once when it is not).
    boost::asio::awaitable<void> wait_answering() const { co_await wait_marked(false); }
    // Returns once the page is closed (at once when it is).
    boost::asio::awaitable<void> wait_closed() const {
        for (;;) {
            const uint64_t seen = closed_watch_.version();
            if (closed_watch_.get()) co_return;
            co_await closed_watch_.changed(seen);
        }
    }

    // The events that change the flags above.

    // The page asked for a navigation of its main frame, due now.
    void on_navigation_requested() { write(&Facts::navigation_requested, true); }
    // The page let go of the navigation it asked for, before any load.
    void on_scheduled_navigation_cleared() { write(&Facts::navigation_requested, false); }
    // A new document in the main frame: it ends what the old one asked for,
    // even when the old one's process went away before it said so.
    void on_main_frame_navigated() { write(&Facts::navigation_requested, false); }
    // The main frame started loading, or stopped (its load event included).
    void on_loading_started() { write(&Facts::loading, true); }
    void on_loading_stopped() { write(&Facts::loading, false); }
    // A step sent the page a navigation: it loads from now, until the
    // browser's load, or until the navigation is refused, cancelled or
    // found to stay within the document (`on_navigate_without_load`), so
    // that no settle wait is held by a load that never comes.
    void on_navigate_sent() { write(&Facts::loading, true); }
    void on_navigate_without_load() { write(&Facts::loading, false); }
    // The page's renderer crashed.
    void on_crashed() { write(&Facts::crashed, true); }
    // The page's session is set up.
    void on_session_ready() { write(&Facts::ready, true); }
    // The page is closed (by the run or by the page); whether it already was.
    bool on_closed() {
        if (facts_.with([](Facts& facts) { return std::exchange(facts.closed, true); })) return true;
        closed_watch_.set(true);
        return false;
    }
    // A drag gesture began, its drag data going to `sink`; it ended.
    void on_drag_started(Channel<json::Json> sink) {
        facts_.with([&](Facts& facts) { facts.drag_sink = std::move(sink); });
    }
    void on_drag_ended() {
        facts_.with([](Facts& facts) { facts.drag_sink.reset(); });
    }

    // Hands drag data to the installed queue; nothing without one.
    void send_drag_data(json::Json data) const {
        // The queue is a handle: copied out, it is sent to after the unlock.
        std::optional<Channel<json::Json>> sink = read(&Facts::drag_sink);
        if (sink) sink->send(std::move(data));
    }

private:
    // Everything the pump and the steps share, under one lock. The mark's
    // reason is what a wait reads; `mark_changed_` only wakes the waits,
    // set after the unlock with the number of the change it announces.
    struct Facts {
        FrameState frames;
        std::optional<Channel<json::Json>> drag_sink;
        std::optional<std::string> not_answering;
        uint64_t mark_changes = 0;
        std::optional<Clock::time_point> last_answer;
        bool loading = false;
        bool navigation_requested = false;
        bool crashed = false;
        bool ready = false;
        bool closed = false;
    };

    template <class T>
    T read(T Facts::*field) const {
        return facts_.with([&](const Facts& facts) { return facts.*field; });
    }
    template <class T>
    void write(T Facts::*field, T value) {
        facts_.with([&](Facts& facts) { facts.*field = std::move(value); });
    }

    boost::asio::awaitable<void> wait_marked(bool marked) const {
        for (;;) {
            const uint64_t seen = mark_changed_.version();
            if (not_answering().has_value() == marked) co_return;
            co_await mark_changed_.changed(seen);
        }
    }

    Locked<Facts> facts_;
    Watch<uint64_t> mark_changed_{0};
    Watch<bool> closed_watch_{false};
};

struct Page {
    std::string session_id;
    std::string context_id;
    std::string target_id;
    std::shared_ptr<CdpConnection> connection;
    std::shared_ptr<PageState> state;
    std::shared_ptr<const std::vector<std::string>> allow_hosts;
    std::shared_ptr<RunControl> run_control;
    std::shared_ptr<PageEvents> events;
    // The context's event channel, behind the browser's own events: what
    // the settle pause flushes the event pump with.
    WeakEventSender event_sender;
    Secrets secrets;  // the run's, shared by all its pages
    // The tunnels the run's guard proxy did not open, with why; absent
    // without a guard.
    std::shared_ptr<const GuardTunnelNotes> guard_tunnels;

    // The last frame snapshot read; only frame resolution uses it.
    std::shared_ptr<const FrameSnapshot> frame_cache() const { return frame_cache_.get(); }
    void set_frame_cache(std::shared_ptr<const FrameSnapshot> snapshot) const { frame_cache_.set(std::move(snapshot)); }

private:
    mutable Locked<std::shared_ptr<const FrameSnapshot>> frame_cache_;
};

}  // namespace mendrel::runner
