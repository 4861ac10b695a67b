#pragma once
// The browser engine: the agent's browsers, kept between runs and handed to
// every browser run, and the status it publishes.
//
// An agent spreads its runs over a few browsers, so that one heavy page (a
// huge document, a large capture, a big download) does not stall the runs
// of every other: up to `most` browsers, a new run going to the one with
// the fewest runs on it, another launched while every one has a run and
// there is room for it, and one left without runs for a minute ended (all
// but one). Each browser keeps its own hold, health and folders: a run
// holds the browser it was given until it ends, a browser found silent
// after a run is retired (no new run goes to it, it ends with the last run
// on it), and a browser that exited is noticed by the next start.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/api/reports.hpp"
#include "agent/run_engines/status_edits.hpp"
#include "core/locked.hpp"
#include "core/async_lock.hpp"
#include "core/channel.hpp"
#include "core/clock.hpp"
#include "platform/path.hpp"
#include "runner/api/launched_browser.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

// One browser of the engine: its process, and its runs and health behind a
// lock of its own, held only to read or change them.
class PooledBrowser {
public:
    // Idle since now.
    PooledBrowser(std::shared_ptr<runner::BrowserProcess> held, uint64_t launched);

    // The engine's own hold; the runs on it hold it too.
    const std::shared_ptr<runner::BrowserProcess> process;
    // Launch order: the highest is the newest.
    const uint64_t order;

    struct Load {
        // Runs in progress on it: every hold that BrowserEngine::start
        // handed out and that is not yet let go.
        uint32_t runs = 0;
        // When its last run ended (its launch, before any).
        Clock::time_point idle_since{};
        // A run on it did not pass: it is checked before a new run goes to it.
        bool suspect = false;
    };
    Load load() const;

    // A run goes to it; answers the runs on it now.
    uint32_t run_started();
    // A run on it let its hold go; true when that was the last run on it,
    // which starts its idle time.
    bool run_ended();
    // A run on it did not pass.
    void run_failed();
    // Its check has settled.
    void checked();

private:
    Locked<Load> load_;
};

// Launches one browser: the runner's launch, or a stand-in of a test.
using BrowserLauncher =
    std::function<boost::asio::awaitable<std::unique_ptr<runner::BrowserProcess>>(const runner::BrowserLaunchOptions&)>;

// What the engine is built with.
struct BrowserEngineSettings {
    runner::BrowserLaunchOptions launch;
    // The configured `chromium` setting, read again after a failed launch.
    std::optional<platform::Path> chromium;
    // The most browsers kept at once (at least one).
    uint32_t most = 1;
    // The runs the agent takes at once, as the status shows it.
    uint32_t concurrency = 1;
    BrowserLauncher launcher = [](const runner::BrowserLaunchOptions& options) {
        return runner::launch_browser(options);
    };
    // Outside changes of the status; none in a running agent.
    std::shared_ptr<StatusEdits<BrowserStatus>> status_edits;
};

// The engine's browsers and status, reached only through its methods. The
// launch lock, first come first served, serializes starts and every change
// of the browsers; a launch itself runs without it, counted among the
// browsers while it lasts. The browsers, the launches under way and the
// status sit behind one plain lock, taken after the launch lock, for the
// changes and for readers that cannot wait, and never across a wait.
class BrowserEngine {
public:
    BrowserEngine() : BrowserEngine(BrowserEngineSettings{}) {}
    explicit BrowserEngine(BrowserEngineSettings settings);

    uint32_t most() const { return most_; }
    // A copy of the status.
    BrowserStatus status() const;

    // Hands a run a browser: the one with the fewest runs on it, or a new
    // one launched while every browser has a run and there is room for
    // another (or none runs). Runs that come during a launch go to the
    // browsers that run; only when there are none do they wait for it. The handle is the run's hold
    // and counts as one run on that browser until its last copy is let go.
    // Records a launch's outcome in the status and throws a launch's error
    // unchanged when no browser is left to run on.
    boost::asio::awaitable<std::shared_ptr<runner::BrowserProcess>> start();

    // The check of a suspect browser still kept by the engine: it is asked
    // a trivial command; one that stays silent for kBrowserHealthLimit (no
    // answer, nothing else from it either) is retired: the engine lets it
    // go, so no new run goes to it, the runs on it end at once with
    // "browser: the browser is not answering", and it ends when the last run
    // that holds it lets it go. The check itself waits without the launch
    // lock, so the other browsers serve their runs meanwhile.
    boost::asio::awaitable<void> check_suspect(std::shared_ptr<PooledBrowser> browser);

    // Ends, for as long as it runs, each browser left without runs for
    // kBrowserIdleLimit while another browser remains; the newest is the
    // one kept. The runner service runs it beside its other tasks.
    boost::asio::awaitable<void> end_idle();

    // Takes every browser out of the engine: the engine's holds are let go,
    // so each browser ends with the last run on it.
    boost::asio::awaitable<void> release();

    // The browsers the engine keeps now, oldest first (their engine holds).
    std::vector<std::shared_ptr<runner::BrowserProcess>> browsers() const;
    // Runs in progress on a browser of the engine (by process), 0 when it
    // is not one of them.
    uint32_t runs_on(const runner::BrowserProcess& browser) const;

    // Whether a start should be tried now: the engine has not started, and
    // it was never tried or its last failed start is a minute old. Marks
    // the try.
    bool retry_due();

private:
    std::shared_ptr<runner::BrowserProcess> hold_for_run(const std::shared_ptr<PooledBrowser>& entry);
    void publish_browsers();
    void drop_closed();
    bool kept(const std::shared_ptr<PooledBrowser>& entry) const;
    size_t count() const;
    std::shared_ptr<PooledBrowser> fewest_runs(bool suspects, uint32_t& runs) const;
    void settle(const std::shared_ptr<PooledBrowser>& entry, runner::BrowserHealth health);
    // Under the launch lock: checks the suspect browsers kept, every one or
    // only those without runs, and settles each.
    boost::asio::awaitable<void> check_suspects(bool every);
    // Whether another browser may start now: the browsers kept and those
    // being launched are fewer than the most, and no failed start holds the
    // growth back. Under the launch lock.
    bool room() const;
    class LaunchSlot;
    // A launch begins or ends: it counts against the most browsers while it
    // lasts, and its end wakes the starts that wait for it.
    void launch_began();
    void launch_over();

    // The browsers, the launches under way and the status, behind one lock.
    struct Pool {
        // Oldest first.
        std::vector<std::shared_ptr<PooledBrowser>> browsers;
        // Launches under way (each outside the launch lock).
        size_t launching = 0;
        BrowserStatus status;
        // When a start was last tried without success; a retry is due a
        // minute later.
        std::optional<Clock::time_point> failed_at;
        bool tried = false;
    };
    // Calls `f` with the pool under its lock, the outside edits of the
    // status landed first.
    template <class F>
    decltype(auto) with_status(F&& f) const {
        return pool_.with([&](Pool& p) -> decltype(auto) {
            if (status_edits_) status_edits_->land(p.status);
            return std::forward<F>(f)(p);
        });
    }

    const runner::BrowserLaunchOptions launch_;
    const std::optional<platform::Path> configured_chromium_;
    const uint32_t most_;
    const BrowserLauncher launcher_;

    AsyncMutex launch_lock_;
    // Under the launch lock only: the launch count, and, after another
    // browser failed to start, the time before which none more is tried
    // (the runs go to the running ones meanwhile).
    uint64_t launches_ = 0;
    Clock::time_point grow_after_{};
    // How often release() has taken the browsers out.
    uint64_t releases_ = 0;

    // Moves when a launch ends, kept or not.
    Watch<uint64_t> launch_ended_{0};
    // Told when a browser's last run ends.
    Notify idle_changed_;

    const std::shared_ptr<StatusEdits<BrowserStatus>> status_edits_;
    // Mutable: outside edits land on a read too.
    mutable Locked<Pool> pool_;
};

// How long a suspect browser may stay silent, asked a trivial command,
// before it is retired; and how long, at most, a browser that keeps talking
// without answering is waited for before it is kept (busy, not stopped).
inline constexpr std::chrono::seconds kBrowserHealthLimit{5};
inline constexpr std::chrono::seconds kBrowserCheckCap{30};
// A browser without runs for this long is ended, unless it is the last.
inline constexpr std::chrono::minutes kBrowserIdleLimit{1};

// How many browsers an agent keeps at most: half the processors it may run
// on, rounded up (at least one), and never more than the runs it can have
// in flight.
uint32_t browser_pool_size(uint32_t cores, uint32_t run_slots);

// True while the browser's DevTools connection is not marked closed.
bool browser_alive(const runner::BrowserProcess& browser);

// Ends idle browsers as BrowserEngine::end_idle does, keeping the engine
// alive for as long as it runs.
boost::asio::awaitable<void> end_idle_browsers(std::shared_ptr<BrowserEngine> engine);

// After a run on a browser of the engine: one that did not pass may have
// left its browser unable to answer (stopped, hung), so the browser becomes
// suspect and its check starts at once on `executor`. No new run goes to it
// until the check has settled; a start that finds no other browser and no
// room for one checks it itself.
void after_browser_run(std::shared_ptr<BrowserEngine> engine, const std::shared_ptr<runner::BrowserProcess>& browser,
                       const runner::RunResult& result, const boost::asio::any_io_executor& executor);

// The engine's record of the browser behind a run's handle; none for a
// handle that BrowserEngine::start did not give.
std::shared_ptr<PooledBrowser> pooled_browser(const std::shared_ptr<runner::BrowserProcess>& handle);

// Called under the engine's lock after a failed launch.
void record_engine_error(BrowserStatus& status, const std::exception& error, bool found);

}  // namespace mendrel::agent
