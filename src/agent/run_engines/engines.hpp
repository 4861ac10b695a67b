#pragma once
// The run engines of one agent process, shared by every task that runs
// tests: the browser engine (agent/run_engines/browser_engine.hpp) with its
// published status, and the desktop: its mode, its published status, the
// permit that one desktop run holds at a time, and who holds it.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/api/reports.hpp"
#include "agent/run_engines/browser_engine.hpp"
#include "agent/run_engines/cleanup/cleanup_state.hpp"
#include "core/async_lock.hpp"
#include "core/clock.hpp"
#include "core/locked.hpp"
#include "desktop/profiles.hpp"
#include "desktop/worker_launch.hpp"
#include "platform/path.hpp"
#include "runner/api/launched_browser.hpp"
#include "runner/api/run.hpp"

namespace mendrel::desktop {
class WorkerClient;
}

namespace mendrel::agent {

// Who holds the desktop, as the status report shows it.
using RunHolder = DesktopHolder;

// "case checkout": the kind's words, a blank and the name.
std::string holder_text(const RunHolder& holder);

// How the desktop is reached: the desktop worker's launch (User: in the
// configured desktop user's session; Console: as a plain child in this
// process's session; Unavailable: with the reason).
using DesktopMode = desktop::WorkerLaunch;

// What a desktop case run asks of the desktop engine: the session's
// judgement, the worker, the application check, both cleanups and the run
// itself. Each failure is an Error whose display is the text that follows
// "desktop: " in the run's message.
class DesktopSessions {
public:
    virtual ~DesktopSessions() = default;
    // Judges the session again and publishes the verdict in the status.
    virtual void check_desktop_session() = 0;
    virtual boost::asio::awaitable<std::shared_ptr<desktop::WorkerClient>> ensure_desktop_worker() = 0;
    // The application the run uses, or the refusal text.
    struct AppRefused {
        std::string text;
    };
    virtual boost::asio::awaitable<std::variant<std::string, AppRefused>> check_run_app_shared(
        std::shared_ptr<desktop::WorkerClient> worker, std::string app) = 0;
    // The cleanup's report lines.
    virtual boost::asio::awaitable<std::vector<std::string>> clean_before_run(
        std::shared_ptr<desktop::WorkerClient> worker) = 0;
    virtual boost::asio::awaitable<std::vector<std::string>> clean_after_run(
        std::shared_ptr<desktop::WorkerClient> worker) = 0;
    virtual boost::asio::awaitable<runner::MaskedResult> run_desktop_test(
        std::shared_ptr<desktop::WorkerClient> worker, std::shared_ptr<const runner::PreparedTest> test,
        std::shared_ptr<const runner::RunOptions> options) = 0;
};

// The holder slot, shared with every DesktopHold.
using HolderSlot = Locked<std::optional<RunHolder>>;

// The desktop held: while it lives its permit is taken and the holder slot
// names its holder. Ending it clears the slot, then frees the permit.
class DesktopHold {
public:
    DesktopHold() = default;
    DesktopHold(SemaphorePermit permit, std::shared_ptr<HolderSlot> slot)
        : permit_(std::move(permit)), slot_(std::move(slot)) {}
    DesktopHold(DesktopHold&&) noexcept = default;
    DesktopHold& operator=(DesktopHold&& o) noexcept {
        if (this != &o) {
            release();
            permit_ = std::move(o.permit_);
            slot_ = std::move(o.slot_);
        }
        return *this;
    }
    ~DesktopHold() { release(); }
    explicit operator bool() const { return static_cast<bool>(permit_); }
    void release();

private:
    SemaphorePermit permit_;
    std::shared_ptr<HolderSlot> slot_;
};

struct EnginesSettings {
    runner::BrowserLaunchOptions launch;
    std::optional<platform::Path> chromium;
    uint32_t concurrency = 1;
    // The most browsers the engine keeps (browser_pool_size).
    uint32_t browsers = 1;
    DesktopMode desktop_mode;
    std::vector<std::string> desktop_apps;
    std::map<std::string, desktop::AppProfile> desktop_app_profiles;
    bool desktop_auto_reconnect = false;
    // Launches a browser: the runner's launch, or a test's stand-in.
    BrowserLauncher launcher = BrowserEngineSettings{}.launcher;
    // Outside changes of the browser's and the desktop's statuses; none in a
    // running agent.
    std::shared_ptr<StatusEdits<BrowserStatus>> browser_status_edits;
    std::shared_ptr<StatusEdits<DesktopStatus>> desktop_status_edits;
};

class Engines {
public:
    explicit Engines(EnginesSettings settings);
    static std::shared_ptr<Engines> create(EnginesSettings settings) {
        return std::make_shared<Engines>(std::move(settings));
    }

    BrowserEngine& browser() { return browser_; }
    const BrowserEngine& browser() const { return browser_; }

    // The desktop as configured, fixed for the process.
    const DesktopMode& desktop_mode() const { return desktop_mode_; }
    // The line mask of the last run or session the desktop served, which
    // every worker started for it begins with (in memory only).
    const std::shared_ptr<desktop::KeptLineMask>& kept_line_mask() const { return kept_line_mask_; }
    const std::vector<std::string>& desktop_apps() const { return desktop_apps_; }
    const std::map<std::string, desktop::AppProfile>& desktop_app_profiles() const { return desktop_app_profiles_; }
    bool desktop_auto_reconnect() const { return desktop_auto_reconnect_; }

    // The desktop permit: one desktop run at a time, in arrival order.
    // Waits in arrival order for the permit, then records the holder.
    // Abandoning the wait takes no permit and records nobody.
    boost::asio::awaitable<DesktopHold> hold_desktop(RunHolder holder) const;
    // The permit with the holder recorded when it is free at once.
    std::optional<DesktopHold> try_hold_desktop(RunHolder holder) const;
    // The permit alone, naming no holder, when it is free at once.
    std::optional<SemaphorePermit> try_take_desktop() const { return desktop_permit_.try_acquire(); }
    // A permit already taken, now naming its holder.
    DesktopHold hold_desktop_with(SemaphorePermit permit, RunHolder holder) const;
    size_t desktop_permits_free() const { return desktop_permit_.available(); }
    std::optional<RunHolder> desktop_holder() const;

    // The desktop's published status, as a copy.
    DesktopStatus desktop_status() const;
    // The app names a runner reports as usable.
    void set_app_names(std::vector<std::string> names);
    // The worker's screen.
    void set_screen(desktop::Screen screen);
    // The session and user a new worker greeted with.
    void set_worker_session(uint32_t session, std::string user);
    // The time of the last console hand-off that succeeded.
    void set_reconnected_at(Timestamp at);
    // The session's verdict: state, message and admin flag (the session
    // too when known), with the holder of the desktop as it is now.
    void publish_verdict(std::optional<uint32_t> session, DesktopState state, std::optional<std::string> message,
                         bool admin);

    // The desktop worker kept between runs, reached while its lock is held;
    // the lock, first come first served, also serializes every worker start.
    class WorkerSlot {
    public:
        WorkerSlot(AsyncMutexGuard guard, std::shared_ptr<desktop::WorkerClient>& slot)
            : guard_(std::move(guard)), slot_(&slot) {}
        const std::shared_ptr<desktop::WorkerClient>& worker() const { return *slot_; }
        // The kept worker while its link is open.
        std::shared_ptr<desktop::WorkerClient> running() const;
        void put(std::shared_ptr<desktop::WorkerClient> worker) { *slot_ = std::move(worker); }
        std::shared_ptr<desktop::WorkerClient> take() { return std::move(*slot_); }
        void clear() { slot_->reset(); }

    private:
        AsyncMutexGuard guard_;
        std::shared_ptr<desktop::WorkerClient>* slot_;
    };
    boost::asio::awaitable<WorkerSlot> lock_worker();
    // The slot when its lock is free; never waits.
    std::optional<WorkerSlot> try_lock_worker();
    // The kept worker while its link is open, through the lock.
    boost::asio::awaitable<std::shared_ptr<desktop::WorkerClient>> running_worker();
    // The kept worker, keeping one, and taking it out of the slot, each
    // once the slot's lock is had: a status check holds it a moment now and
    // then, from whatever task asks for the desktop's state.
    boost::asio::awaitable<std::shared_ptr<desktop::WorkerClient>> kept_worker();
    boost::asio::awaitable<void> keep_worker(std::shared_ptr<desktop::WorkerClient> worker);
    boost::asio::awaitable<std::shared_ptr<desktop::WorkerClient>> take_kept_worker();

    // The text of the last failed worker start.
    std::optional<std::string> start_error() const;
    void set_start_error(std::optional<std::string> text);

    // The text every new worker shows in its tray.
    std::optional<std::string> notice() const;
    // Stores the text; false when it was already the stored one.
    bool change_notice(std::optional<std::string> text);
    // Orders the pushes of the notice to the worker: one at a time while the
    // guard lives.
    boost::asio::awaitable<AsyncMutexGuard> order_notice_push() const { return notice_push_lock_.lock(); }

    // "Drained by the server", or "Drained: {}" with the server's reason.
    std::optional<std::string> drain_note() const;
    void set_drain_note(std::optional<std::string> note);

    // The console hand-off. The request comes from the service's control
    // handler and is used up by the first pass that finds the session.
    void request_handoff();
    bool handoff_requested() const;
    bool take_handoff_request();
    // Whether the next try is due (none planned, or its time has come).
    bool handoff_due() const;
    // The session is active: the failures are forgotten and nothing planned.
    void forget_handoffs();
    // A try ended: plans the next one and gives its delay (defined with the
    // hand-off, agent/run_engines/handoff.cpp).
    std::chrono::seconds handoff_tried(bool succeeded);
    // How many tries failed in a row, and when the next one is due.
    uint32_t handoff_failures() const;
    std::optional<Clock::time_point> handoff_next() const;

    // A live view shows a desktop run.
    bool live_view() const;
    void set_live_view(bool watched);

    // The desktop engine's operations; none until a desktop engine is wired
    // in, and then no desktop case is offered or run. Set before any run.
    const std::shared_ptr<DesktopSessions>& sessions() const { return sessions_; }
    void set_sessions(std::shared_ptr<DesktopSessions> sessions) { sessions_ = std::move(sessions); }

    // What the desktop cleanup keeps between runs, the locked flag and the
    // marker files' paths with it.
    CleanupState& cleanup() { return cleanup_; }
    const CleanupState& cleanup() const { return cleanup_; }

private:
    BrowserEngine browser_;

    const DesktopMode desktop_mode_;
    const std::shared_ptr<desktop::KeptLineMask> kept_line_mask_ = std::make_shared<desktop::KeptLineMask>();
    const std::vector<std::string> desktop_apps_;
    const std::map<std::string, desktop::AppProfile> desktop_app_profiles_;
    const bool desktop_auto_reconnect_;
    AsyncSemaphore desktop_permit_{1};
    std::shared_ptr<HolderSlot> holder_slot_ = std::make_shared<HolderSlot>();

    // What the desktop side publishes and is asked to do, behind one lock.
    struct DesktopSide {
        DesktopStatus status;
        // The text of the last failed worker start.
        std::optional<std::string> start_error;
        std::optional<std::string> notice;
        std::optional<std::string> drain_note;
        bool handoff_requested = false;
        bool live_view = false;
        // When the next hand-off is due and how many failed in a row.
        std::optional<Clock::time_point> handoff_next;
        uint32_t handoff_failures = 0;
    };
    // Calls `f` with the desktop side under its lock, the outside edits of
    // the status landed first.
    template <class F>
    decltype(auto) with_desktop(F&& f) const {
        return desktop_.with([&](DesktopSide& d) -> decltype(auto) {
            if (desktop_status_edits_) desktop_status_edits_->land(d.status);
            return std::forward<F>(f)(d);
        });
    }
    const std::shared_ptr<StatusEdits<DesktopStatus>> desktop_status_edits_;
    // Mutable: outside edits land on a read too.
    mutable Locked<DesktopSide> desktop_;

    AsyncMutex worker_lock_;
    std::shared_ptr<desktop::WorkerClient> worker_slot_;

    AsyncMutex notice_push_lock_;

    std::shared_ptr<DesktopSessions> sessions_;
    CleanupState cleanup_;
};

// The browser engine, keeping the engines alive as long as it is held.
inline std::shared_ptr<BrowserEngine> browser_engine(const std::shared_ptr<Engines>& engines) {
    return std::shared_ptr<BrowserEngine>(engines, &engines->browser());
}
inline void after_browser_run(const std::shared_ptr<Engines>& engines,
                              const std::shared_ptr<runner::BrowserProcess>& browser, const runner::RunResult& result,
                              const boost::asio::any_io_executor& executor) {
    after_browser_run(browser_engine(engines), browser, result, executor);
}
inline boost::asio::awaitable<void> end_idle_browsers(const std::shared_ptr<Engines>& engines) {
    return end_idle_browsers(browser_engine(engines));
}

BrowserStatus browser_engine_snapshot(const Engines& engines);
DesktopStatus desktop_engine_snapshot(const Engines& engines);
std::optional<RunHolder> desktop_holder(const Engines& engines);
// "desktop_apps of this runner lists no app" when no app is allowed.
std::optional<std::string> desktop_apps_missing(const Engines& engines);
// Whether desktop_apps admits every app (an entry that is exactly "*").
bool apps_allow_any(const Engines& engines);
// The administrator refusal for the desktop user; every producer of it
// uses this one wording, and the worker start compares against it.
using desktop::format_desktop_user;

// What the desktop's notice says: "A live view shows this app" while one
// does, then the drain note, joined by ". "; none without either.
std::optional<std::string> desktop_status_message(const Engines& engines);

// The not-clean text of the last desktop cleanup.
std::optional<std::string> cleanup_outcome(const Engines& engines);
// Stores the last cleanup's outcome (none: the desktop is clean, which also
// forgets the run start and removes desktop-run.json), then judges the
// session again.
void set_cleanup_outcome(Engines& engines, std::optional<std::string> outcome);

// Judges whether the desktop session can take a run and publishes the
// verdict (state, message, session, admin flag, holder) in the desktop
// status; keeps the locked flag and desktop-locked.json in step. Never
// waits: the worker's own report counts only when its lock is free.
void check_desktop_session(Engines& engines);

// The judgement through the engines' desktop operations when they are set
// (a test may put a double there), else `check_desktop_session` itself.
void refresh_desktop_session(Engines& engines);

// Engines::hold_desktop.
inline boost::asio::awaitable<DesktopHold> hold_desktop(const Engines& engines, RunHolder holder) {
    return engines.hold_desktop(std::move(holder));
}

}  // namespace mendrel::agent
