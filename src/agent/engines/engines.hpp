#pragma once
// The run engines of one agent process, shared by every task that runs
// tests: the browser engine (at most one Chromium, handed to every browser
// run while it can be driven, launched again when it is gone) with its
// published status, and the desktop: its mode, its published status, the
// permit that one desktop run holds at a time, and who holds it.

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/api/reports.hpp"
#include "core/async_lock.hpp"
#include "core/clock.hpp"
#include "desktop/profiles.hpp"
#include "runner/browser/browser.hpp"
#include "runner/run/run_context.hpp"

namespace mendrel::desktop {
class WorkerClient;
}

namespace mendrel::agent {

// Who holds the desktop, as the status report shows it.
using RunHolder = DesktopHolder;

// "case checkout": the kind's words, a blank and the name.
std::string holder_text(const RunHolder& holder);

// How the desktop is reached.
struct DesktopMode {
    struct User {
        std::string name;
        bool allow_admin = false;
    };
    struct Console {
        bool paired = false;
    };
    struct Unavailable {
        std::string reason;
    };
    std::variant<User, Console, Unavailable> kind = Unavailable{"desktop_user is not set in agent.toml"};

    bool unavailable() const { return std::holds_alternative<Unavailable>(kind); }
};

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
    virtual boost::asio::awaitable<runner::RunResult> run_desktop_test(
        std::shared_ptr<desktop::WorkerClient> worker, std::shared_ptr<const runner::PreparedTest> test,
        std::shared_ptr<const runner::RunOptions> options) = 0;
};

struct BrowserEngine {
    runner::BrowserLaunchOptions launch;
    // The configured `chromium` setting, read again after a failed launch.
    std::optional<std::filesystem::path> configured_chromium;

    // First come, first served; guards `slot`.
    AsyncMutex launch_lock;
    std::shared_ptr<runner::BrowserProcess> slot;

    mutable std::mutex status_lock;
    BrowserStatus status;
    // When a start was last tried without success; a retry is due a
    // minute later.
    std::optional<Clock::time_point> failed_at;
    bool tried = false;
};

// The holder slot, shared with every DesktopHold.
struct HolderSlot {
    std::mutex mutex;
    std::optional<RunHolder> holder;
};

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
    std::optional<std::filesystem::path> chromium;
    uint32_t concurrency = 1;
    DesktopMode desktop_mode;
    std::vector<std::string> desktop_apps;
    std::map<std::string, desktop::AppProfile> desktop_app_profiles;
    bool desktop_auto_reconnect = false;
};

class Engines {
public:
    explicit Engines(EnginesSettings settings);
    static std::shared_ptr<Engines> create(EnginesSettings settings) {
        return std::make_shared<Engines>(std::move(settings));
    }

    BrowserEngine browser;

    const DesktopMode desktop_mode;
    const std::vector<std::string> desktop_apps;
    const std::map<std::string, desktop::AppProfile> desktop_app_profiles;
    const bool desktop_auto_reconnect;
    // One permit: one desktop run at a time, in arrival order.
    AsyncSemaphore desktop_permit{1};
    std::shared_ptr<HolderSlot> holder_slot = std::make_shared<HolderSlot>();

    mutable std::mutex desktop_status_lock;
    DesktopStatus desktop_status;
    // Set while a live view shows a desktop run (under the status lock).
    bool live_watched = false;

    // The desktop engine's operations; none until a desktop engine is wired
    // in, and then no desktop case is offered or run.
    std::shared_ptr<DesktopSessions> sessions;
};

// Hands out the running browser, or launches one under the launch lock and
// records the outcome in the status. Throws the launch's error unchanged.
boost::asio::awaitable<std::shared_ptr<runner::BrowserProcess>> start_browser_engine(BrowserEngine& engine);

// True while the browser's DevTools connection is not marked closed.
bool browser_alive(const runner::BrowserProcess& browser);

// Called under the status lock after a failed launch.
void record_engine_error(BrowserStatus& status, const std::exception& error, bool found);

// Whether a browser start should be tried now: the engine has not started,
// and it was never tried or its last failed start is a minute old. Marks
// the try.
bool browser_retry_due(BrowserEngine& engine);

BrowserStatus browser_engine_snapshot(const Engines& engines);
DesktopStatus desktop_engine_snapshot(const Engines& engines);
std::optional<RunHolder> desktop_holder(const Engines& engines);
// Stores whether a live view shows a desktop run; the desktop's notice
// tells the person at the desktop.
boost::asio::awaitable<void> set_live_watched(Engines& engines, bool watched);
bool live_watched(const Engines& engines);
// Judges the session again through the desktop engine, when there is one.
void check_desktop_session(Engines& engines);
// "desktop_apps of this runner lists no app" when no app is allowed.
std::optional<std::string> desktop_apps_missing(const Engines& engines);

// Waits in arrival order for the desktop permit, then records the holder.
// Abandoning the wait takes no permit and records nobody.
boost::asio::awaitable<DesktopHold> hold_desktop(const Engines& engines, RunHolder holder);
DesktopHold hold_desktop_as(SemaphorePermit permit, std::shared_ptr<HolderSlot> slot, RunHolder holder);

}  // namespace mendrel::agent
