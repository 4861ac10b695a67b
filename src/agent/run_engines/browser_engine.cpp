#include "agent/run_engines/browser_engine.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task.hpp"

namespace mendrel::agent {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kBrowserRetryPeriod = std::chrono::minutes(1);
constexpr std::string_view kTarget = "mendrel_agent::engines";

BrowserKind kind_of(runner::BrowserKind kind) {
    switch (kind) {
        case runner::BrowserKind::Chromium: return BrowserKind::chromium;
        case runner::BrowserKind::Chrome: return BrowserKind::chrome;
        case runner::BrowserKind::Edge: return BrowserKind::edge;
    }
    return BrowserKind::chromium;
}

// The deleter of a run's handle: the run's hold on its browser. Letting the
// last copy go ends the run there; a browser left without runs starts its
// idle minute.
struct RunHold {
    std::shared_ptr<PooledBrowser> entry;
    std::shared_ptr<runner::BrowserProcess> process;
    Notify idle_changed;

    void operator()(runner::BrowserProcess*) {
        const bool idle = entry->run_ended();
        process.reset();
        entry.reset();
        if (idle) idle_changed.notify();
    }
};

boost::asio::awaitable<runner::BrowserHealth> health_of(const PooledBrowser& entry) {
    if (!browser_alive(*entry.process)) co_return runner::BrowserHealth::closed;
    // Found so by a run on it already (its watcher, or its end's question):
    // asked again, it would only be silent once more.
    if (entry.process->life && entry.process->life->not_answering()) co_return runner::BrowserHealth::silent;
    co_return co_await runner::check_browser_health(*entry.process->connection, kBrowserHealthLimit,
                                                    Clock::now() + kBrowserCheckCap);
}

}  // namespace

PooledBrowser::PooledBrowser(std::shared_ptr<runner::BrowserProcess> held, uint64_t launched)
    : process(std::move(held)), order(launched) {
    load_.with([](Load& load) { load.idle_since = Clock::now(); });
}

PooledBrowser::Load PooledBrowser::load() const { return load_.get(); }

uint32_t PooledBrowser::run_started() {
    return load_.with([](Load& load) { return ++load.runs; });
}

bool PooledBrowser::run_ended() {
    return load_.with([](Load& load) {
        if (load.runs > 0) --load.runs;
        if (load.runs != 0) return false;
        load.idle_since = Clock::now();
        return true;
    });
}

void PooledBrowser::run_failed() {
    load_.with([](Load& load) { load.suspect = true; });
}

void PooledBrowser::checked() {
    load_.with([](Load& load) { load.suspect = false; });
}

BrowserEngine::BrowserEngine(BrowserEngineSettings settings)
    : launch_(std::move(settings.launch)),
      configured_chromium_(std::move(settings.chromium)),
      most_(std::max<uint32_t>(settings.most, 1)),
      launcher_(std::move(settings.launcher)),
      status_edits_(std::move(settings.status_edits)) {
    pool_.with([&](Pool& p) { p.status.concurrency = settings.concurrency; });
}

BrowserStatus BrowserEngine::status() const {
    return with_status([](const Pool& p) { return p.status; });
}

std::shared_ptr<runner::BrowserProcess> BrowserEngine::hold_for_run(const std::shared_ptr<PooledBrowser>& entry) {
    const uint32_t runs = entry->run_started();
    const size_t browsers = count();
    log::event(log::Level::debug, kTarget, "a run goes to a browser",
               {log::display("browser", entry->process->process.pid()), log::display("runs", runs),
                log::display("browsers", browsers)});
    auto process = entry->process;
    runner::BrowserProcess* raw = process.get();
    return std::shared_ptr<runner::BrowserProcess>(raw, RunHold{entry, std::move(process), idle_changed_});
}

// What the status says while the engine keeps browsers: available, with the
// newest one's product and version. Under the launch lock.
void BrowserEngine::publish_browsers() {
    with_status([](Pool& p) {
        if (p.browsers.empty()) return;
        const auto& newest = p.browsers.back();
        p.status.available = true;
        p.status.product = kind_of(newest->process->kind);
        p.status.version = newest->process->version;
        p.status.message.reset();
        p.failed_at.reset();
    });
}

// Under the launch lock: a browser whose connection closed (it exited or
// crashed) loses the engine's hold. The status is left as it is: the next
// launch, or another browser, speaks for it.
void BrowserEngine::drop_closed() {
    // The holds let go after the lock: the last one ends its browser.
    std::vector<std::shared_ptr<PooledBrowser>> closed;
    pool_.with([&](Pool& p) {
        for (auto it = p.browsers.begin(); it != p.browsers.end();) {
            if (browser_alive(*(*it)->process)) {
                ++it;
                continue;
            }
            closed.push_back(std::move(*it));
            it = p.browsers.erase(it);
        }
    });
}

bool BrowserEngine::kept(const std::shared_ptr<PooledBrowser>& entry) const {
    return pool_.with(
        [&](const Pool& p) { return std::find(p.browsers.begin(), p.browsers.end(), entry) != p.browsers.end(); });
}

size_t BrowserEngine::count() const {
    return pool_.with([](const Pool& p) { return p.browsers.size(); });
}

// The browser with the fewest runs, the newest among equals; suspects only
// with `suspects`. Under the launch lock.
std::shared_ptr<PooledBrowser> BrowserEngine::fewest_runs(bool suspects, uint32_t& runs) const {
    return pool_.with([&](const Pool& p) {
        std::shared_ptr<PooledBrowser> best;
        for (const auto& b : p.browsers) {
            const auto load = b->load();
            if (load.suspect && !suspects) continue;
            if (!best || load.runs <= runs) {
                best = b;
                runs = load.runs;
            }
        }
        return best;
    });
}

// Under the launch lock: the outcome of a suspect browser's check. A silent
// one is retired: it leaves the engine, so no new run goes to it, and the
// runs already on it end at once, naming it (they keep their own holds); it
// ends with the last of them (or by itself). A busy or answering one stays.
void BrowserEngine::settle(const std::shared_ptr<PooledBrowser>& entry, runner::BrowserHealth health) {
    entry->checked();
    if (health != runner::BrowserHealth::silent || !kept(entry)) return;
    if (const auto& life = entry->process->life; life && life->not_answering())
        log::warn(kTarget,
                  "the browser is not answering (found by a run on it): no new run goes to it, it ends with the "
                  "last run on it, and the next run starts a new one");
    else
        log::warn(kTarget,
                  "the browser neither answered nor sent anything for {}s: no new run goes to it, it ends with the "
                  "last run on it, and the next run starts a new one",
                  kBrowserHealthLimit.count());
    // The runs still on it would wait on answers that never come: they end
    // now, naming it, and its close waits for nothing. It has not ended: its
    // process goes with the last of them.
    if (const auto& life = entry->process->life) life->note_not_answering();
    pool_.with([&](Pool& p) { std::erase(p.browsers, entry); });
    publish_browsers();
}

uint32_t browser_pool_size(uint32_t cores, uint32_t run_slots) {
    // Rounded up: on three processors one browser's main thread was the
    // ceiling, with a processor to spare.
    const uint32_t half = cores / 2 + cores % 2;
    return std::max(1u, std::min(std::max(1u, half), run_slots));
}

bool browser_alive(const runner::BrowserProcess& browser) {
    return browser.connection && !browser.connection->is_closed();
}

void record_engine_error(BrowserStatus& status, const std::exception& error, bool found) {
    status.available = false;
    if (auto* e = dynamic_cast<const Error*>(&error)) {
        status.message = e->chain().front();
    } else {
        status.message = error.what();
    }
    if (auto* too_old = dynamic_cast<const runner::TooOldError*>(&error)) {
        status.product = kind_of(too_old->too_old().product);
        status.version = too_old->too_old().version;
    } else if (!found) {
        status.product.reset();
        status.version.reset();
    }
}

std::shared_ptr<PooledBrowser> pooled_browser(const std::shared_ptr<runner::BrowserProcess>& handle) {
    if (auto* hold = std::get_deleter<RunHold>(handle)) return hold->entry;
    return nullptr;
}

void after_browser_run(std::shared_ptr<BrowserEngine> engine, const std::shared_ptr<runner::BrowserProcess>& browser,
                       const runner::RunResult& result, const boost::asio::any_io_executor& executor) {
    if (result.result == runner::RunOutcome::Passed || !browser || !engine) return;
    auto entry = pooled_browser(browser);
    if (!entry) return;
    entry->run_failed();
    auto check = [](std::shared_ptr<BrowserEngine> engine,
                    std::shared_ptr<PooledBrowser> entry) -> boost::asio::awaitable<void> {
        co_await engine->check_suspect(std::move(entry));
    };
    // Not tied to the run: it outlives it, and ends with the runtime.
    spawn_task(executor, check(std::move(engine), std::move(entry)));
}

boost::asio::awaitable<void> BrowserEngine::check_suspect(std::shared_ptr<PooledBrowser> entry) {
    if (!entry || !entry->load().suspect || !kept(entry)) co_return;
    const auto health = co_await health_of(*entry);
    auto guard = co_await launch_lock_.lock();
    settle(entry, health);
}

boost::asio::awaitable<void> BrowserEngine::check_suspects(bool every) {
    const std::vector<std::shared_ptr<PooledBrowser>> kept_now =
        pool_.with([](const Pool& p) { return p.browsers; });
    for (const auto& entry : kept_now) {
        const auto load = entry->load();
        if (load.suspect && (every || load.runs == 0)) settle(entry, co_await health_of(*entry));
    }
    drop_closed();
}

bool BrowserEngine::room() const {
    const size_t counted = pool_.with([](const Pool& p) { return p.browsers.size() + p.launching; });
    return counted < most_ && Clock::now() >= grow_after_;
}

void BrowserEngine::launch_began() {
    pool_.with([](Pool& p) { ++p.launching; });
}

void BrowserEngine::launch_over() {
    pool_.with([](Pool& p) { --p.launching; });
    launch_ended_.set(0);
}

// A launch under way, counted against the most browsers from its start to
// the moment its browser is kept or its failure known (or it is abandoned);
// its end wakes the starts that wait for it.
class BrowserEngine::LaunchSlot {
public:
    explicit LaunchSlot(BrowserEngine& engine) : engine_(&engine) { engine_->launch_began(); }
    LaunchSlot(const LaunchSlot&) = delete;
    LaunchSlot& operator=(const LaunchSlot&) = delete;
    ~LaunchSlot() { end(); }
    void end() {
        if (!engine_) return;
        engine_->launch_over();
        engine_ = nullptr;
    }

private:
    BrowserEngine* engine_;
};

boost::asio::awaitable<std::shared_ptr<runner::BrowserProcess>> BrowserEngine::start() {
    auto guard = co_await launch_lock_.lock();
    with_status([](Pool& p) { p.tried = true; });
    uint32_t runs = 0;
    std::shared_ptr<PooledBrowser> best;
    for (;;) {
        drop_closed();
        best = fewest_runs(false, runs);
        if ((!best || runs > 0) && !room()) {
            // No browser is free and none other may start: a suspect one is
            // checked now, before a run goes anywhere. When every browser is
            // suspect, each is; otherwise those without runs, so that a run
            // does not join a busy browser only because the check of a free
            // one (the one a run just failed on) has not ended yet.
            co_await check_suspects(!best);
            best = fewest_runs(false, runs);
        }
        // The browser with the fewest runs takes the run unless it has one
        // and another browser may start.
        if (best && (runs == 0 || !room())) co_return hold_for_run(best);
        if (best || room()) break;
        // No browser at all and none being launched: one is launched.
        const std::optional<uint64_t> seen = pool_.with([&](const Pool& p) -> std::optional<uint64_t> {
            if (p.launching == 0) return std::nullopt;
            return launch_ended_.version();
        });
        if (!seen) break;
        // No browser to run on and none other may start while another
        // start's launch is under way: its browser is waited for.
        guard.release();
        co_await launch_ended_.changed(*seen);
        guard = co_await launch_lock_.lock();
    }

    // The launch runs without the launch lock: the runs that come meanwhile
    // go to the browsers that run (or wait for this one when there are
    // none), rather than queue behind a launch that a busy machine makes
    // slow and then all crowd onto the new browser at once.
    LaunchSlot slot(*this);
    const uint64_t releases = releases_;
    guard.release();
    std::unique_ptr<runner::BrowserProcess> launched;
    std::exception_ptr failure;
    try {
        auto options = launch_;
        if (!options.chromium) options.chromium = configured_chromium_;
        launched = co_await launcher_(options);
    } catch (const boost::system::system_error& e) {
        // The start was abandoned: nothing changes, the status as it was.
        if (e.code() == boost::asio::error::operation_aborted) throw;
        failure = std::current_exception();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    guard = co_await launch_lock_.lock();
    if (!failure) {
        auto entry =
            std::make_shared<PooledBrowser>(std::shared_ptr<runner::BrowserProcess>(std::move(launched)), ++launches_);
        // Taken out of the engine during the launch: the browser is this
        // run's alone and ends with it.
        if (releases == releases_) pool_.with([&](Pool& p) { p.browsers.push_back(entry); });
        slot.end();
        publish_browsers();
        co_return hold_for_run(entry);
    }
    slot.end();
    // The browsers may have changed during the launch.
    drop_closed();
    best = fewest_runs(false, runs);
    if (!best && count() > 0) {
        // Every browser kept is suspect: the run waits for their check and
        // goes to one that answers, rather than fail while browsers remain.
        co_await check_suspects(true);
        best = fewest_runs(false, runs);
    }
    if (best) {
        // Another browser failed to start: the run shares a running one,
        // and none other is tried for a while.
        grow_after_ = Clock::now() + kBrowserRetryPeriod;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log::warn(kTarget, "starting another browser: {}; the run goes to a running one", OwnText(e.what()));
        }
        co_return hold_for_run(best);
    }
    const bool found = runner::find_chromium(configured_chromium_).has_value();
    with_status([&](Pool& p) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            record_engine_error(p.status, e, found);
        }
        p.failed_at = Clock::now();
    });
    std::rethrow_exception(failure);
}

boost::asio::awaitable<void> BrowserEngine::end_idle() {
    for (;;) {
        std::optional<Clock::time_point> next;
        std::vector<std::shared_ptr<PooledBrowser>> ended;
        size_t left = 0;
        {
            auto guard = co_await launch_lock_.lock();
            drop_closed();
            const auto now = Clock::now();
            pool_.with([&](Pool& p) {
                auto& browsers = p.browsers;
                left = browsers.size();
                // Oldest first, and never the last one.
                for (auto it = browsers.begin(); it != browsers.end() && left > 1;) {
                    const auto load = (*it)->load();
                    const bool idle = load.runs == 0 && !load.suspect;
                    const Clock::time_point since = load.idle_since;
                    if (idle && now - since >= kBrowserIdleLimit) {
                        ended.push_back(*it);
                        it = browsers.erase(it);
                        --left;
                        continue;
                    }
                    if (idle && (!next || since + kBrowserIdleLimit < *next)) next = since + kBrowserIdleLimit;
                    ++it;
                }
            });
            if (!ended.empty()) publish_browsers();
        }
        if (!ended.empty())
            log::event(log::Level::info, kTarget, "a browser without runs for a minute ended",
                       {log::display("ended", ended.size()), log::display("browsers", left)});
        // The engine's holds were the last: letting them go ends the browsers.
        ended.clear();
        if (next)
            co_await (Clock::sleep_until(*next) || idle_changed_.notified());
        else
            co_await idle_changed_.notified();
    }
}

boost::asio::awaitable<void> end_idle_browsers(std::shared_ptr<BrowserEngine> engine) { co_await engine->end_idle(); }

boost::asio::awaitable<void> BrowserEngine::release() {
    std::vector<std::shared_ptr<PooledBrowser>> taken;
    {
        auto guard = co_await launch_lock_.lock();
        ++releases_;
        pool_.with([&](Pool& p) { taken.swap(p.browsers); });
    }
}

std::vector<std::shared_ptr<runner::BrowserProcess>> BrowserEngine::browsers() const {
    return pool_.with([](const Pool& p) {
        std::vector<std::shared_ptr<runner::BrowserProcess>> out;
        for (const auto& b : p.browsers) out.push_back(b->process);
        return out;
    });
}

uint32_t BrowserEngine::runs_on(const runner::BrowserProcess& browser) const {
    return pool_.with([&](const Pool& p) -> uint32_t {
        for (const auto& b : p.browsers)
            if (b->process.get() == &browser) return b->load().runs;
        return 0;
    });
}

bool BrowserEngine::retry_due() {
    return with_status([](Pool& p) {
        if (p.status.available) return false;
        if (p.tried && (!p.failed_at || Clock::now() - *p.failed_at < kBrowserRetryPeriod)) return false;
        p.tried = true;
        // Marked as tried now, so the next retry waits another minute.
        p.failed_at = Clock::now();
        return true;
    });
}

}  // namespace mendrel::agent
