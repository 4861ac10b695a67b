#include "agent/engines/browser_engine.hpp"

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
        bool idle = false;
        {
            std::lock_guard lock(entry->lock);
            if (entry->runs > 0) --entry->runs;
            if (entry->runs == 0) {
                entry->idle_since = Clock::now();
                idle = true;
            }
        }
        process.reset();
        entry.reset();
        if (idle) idle_changed.notify();
    }
};

std::shared_ptr<runner::BrowserProcess> hold_for_run(BrowserEngine& engine, const std::shared_ptr<PooledBrowser>& entry) {
    uint32_t runs = 0;
    {
        std::lock_guard lock(entry->lock);
        runs = ++entry->runs;
    }
    size_t browsers = 0;
    {
        std::lock_guard lock(engine.browsers_lock);
        browsers = engine.browsers.size();
    }
    log::event(log::Level::debug, kTarget, "a run goes to a browser",
               {log::display("browser", entry->process->process.pid()), log::display("runs", runs),
                log::display("browsers", browsers)});
    auto process = entry->process;
    runner::BrowserProcess* raw = process.get();
    return std::shared_ptr<runner::BrowserProcess>(raw, RunHold{entry, std::move(process), engine.idle_changed});
}

// What the status says while the engine keeps browsers: available, with the
// newest one's product and version. Under the launch lock.
void publish_browsers(BrowserEngine& engine) {
    std::shared_ptr<PooledBrowser> newest;
    {
        std::lock_guard lock(engine.browsers_lock);
        if (engine.browsers.empty()) return;
        newest = engine.browsers.back();
    }
    std::lock_guard lock(engine.status_lock);
    engine.status.available = true;
    engine.status.product = kind_of(newest->process->kind);
    engine.status.version = newest->process->version;
    engine.status.message.reset();
    engine.failed_at.reset();
}

// Under the launch lock: a browser whose connection closed (it exited or
// crashed) loses the engine's hold. The status is left as it is: the next
// launch, or another browser, speaks for it.
void drop_closed(BrowserEngine& engine) {
    std::lock_guard lock(engine.browsers_lock);
    std::erase_if(engine.browsers,
                  [](const std::shared_ptr<PooledBrowser>& b) { return !browser_alive(*b->process); });
}

bool kept(const BrowserEngine& engine, const std::shared_ptr<PooledBrowser>& entry) {
    std::lock_guard lock(engine.browsers_lock);
    return std::find(engine.browsers.begin(), engine.browsers.end(), entry) != engine.browsers.end();
}

bool is_suspect(const PooledBrowser& entry) {
    std::lock_guard lock(entry.lock);
    return entry.suspect;
}

// The browser with the fewest runs, the newest among equals; suspects only
// with `suspects`. Under the launch lock.
std::shared_ptr<PooledBrowser> fewest_runs(const BrowserEngine& engine, bool suspects, uint32_t& runs) {
    std::shared_ptr<PooledBrowser> best;
    std::lock_guard lock(engine.browsers_lock);
    for (const auto& b : engine.browsers) {
        std::lock_guard entry_lock(b->lock);
        if (b->suspect && !suspects) continue;
        if (!best || b->runs <= runs) {
            best = b;
            runs = b->runs;
        }
    }
    return best;
}

// Under the launch lock: the outcome of a suspect browser's check. A silent
// one is retired: it leaves the engine, so no new run goes to it, while the
// runs already on it keep their own holds and go on to their own ends; it
// ends with the last of them (or by itself). A busy or answering one stays.
void settle(BrowserEngine& engine, const std::shared_ptr<PooledBrowser>& entry, runner::BrowserHealth health) {
    {
        std::lock_guard lock(entry->lock);
        entry->suspect = false;
    }
    if (health != runner::BrowserHealth::silent || !kept(engine, entry)) return;
    log::warn(kTarget,
              "the browser neither answered nor sent anything for {}s: no new run goes to it, it ends with the last "
              "run on it, and the next run starts a new one",
              kBrowserHealthLimit.count());
    {
        std::lock_guard lock(engine.browsers_lock);
        std::erase(engine.browsers, entry);
    }
    publish_browsers(engine);
}

boost::asio::awaitable<runner::BrowserHealth> health_of(const PooledBrowser& entry) {
    if (!browser_alive(*entry.process)) co_return runner::BrowserHealth::closed;
    co_return co_await runner::check_browser_health(*entry.process->connection, kBrowserHealthLimit,
                                                    Clock::now() + kBrowserCheckCap);
}

}  // namespace

uint32_t browser_pool_size(uint32_t cores, uint32_t run_slots) {
    return std::max(1u, std::min(std::max(1u, cores / 2), run_slots));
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
    {
        std::lock_guard lock(entry->lock);
        entry->suspect = true;
    }
    auto check = [](std::shared_ptr<BrowserEngine> engine,
                    std::shared_ptr<PooledBrowser> entry) -> boost::asio::awaitable<void> {
        co_await check_suspect_browser(*engine, std::move(entry));
    };
    // Not tied to the run: it outlives it, and ends with the runtime.
    spawn_task(executor, check(std::move(engine), std::move(entry)));
}

boost::asio::awaitable<void> check_suspect_browser(BrowserEngine& engine, std::shared_ptr<PooledBrowser> entry) {
    if (!entry || !is_suspect(*entry) || !kept(engine, entry)) co_return;
    const auto health = co_await health_of(*entry);
    auto guard = co_await engine.launch_lock.lock();
    settle(engine, entry, health);
}

boost::asio::awaitable<std::shared_ptr<runner::BrowserProcess>> start_browser_engine(BrowserEngine& engine) {
    auto guard = co_await engine.launch_lock.lock();
    {
        std::lock_guard lock(engine.status_lock);
        engine.tried = true;
    }
    drop_closed(engine);
    auto count = [&] {
        std::lock_guard lock(engine.browsers_lock);
        return engine.browsers.size();
    };
    uint32_t runs = 0;
    auto best = fewest_runs(engine, false, runs);
    if ((!best || runs > 0) && count() >= engine.most) {
        // No browser is free and there is no room for another: a suspect
        // one is checked now, before a run goes anywhere. When every browser
        // is suspect, each is; otherwise those without runs, so that a run
        // does not join a busy browser only because the check of a free one
        // (the one a run just failed on) has not ended yet.
        std::vector<std::shared_ptr<PooledBrowser>> suspects;
        {
            std::lock_guard lock(engine.browsers_lock);
            suspects = engine.browsers;
        }
        for (const auto& entry : suspects) {
            bool check = false;
            {
                std::lock_guard lock(entry->lock);
                check = entry->suspect && (!best || entry->runs == 0);
            }
            if (check) settle(engine, entry, co_await health_of(*entry));
        }
        drop_closed(engine);
        best = fewest_runs(engine, false, runs);
    }
    // The browser with the fewest runs takes the run unless it has one and
    // another browser may start.
    const bool room = count() < engine.most && Clock::now() >= engine.grow_after;
    if (best && (runs == 0 || !room)) co_return hold_for_run(engine, best);

    std::unique_ptr<runner::BrowserProcess> launched;
    std::exception_ptr failure;
    try {
        auto options = engine.launch;
        if (!options.chromium) options.chromium = engine.configured_chromium;
        launched = co_await engine.launcher(options);
    } catch (const boost::system::system_error& e) {
        // The start was abandoned: nothing changes, the status as it was.
        if (e.code() == boost::asio::error::operation_aborted) throw;
        failure = std::current_exception();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (failure && best) {
        // Another browser failed to start: the run shares a running one,
        // and none other is tried for a while.
        engine.grow_after = Clock::now() + kBrowserRetryPeriod;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log::warn(kTarget, "starting another browser: {}; the run goes to a running one", e.what());
        }
        co_return hold_for_run(engine, best);
    }
    if (failure) {
        const bool found = runner::find_chromium(engine.configured_chromium).has_value();
        {
            std::lock_guard lock(engine.status_lock);
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                record_engine_error(engine.status, e, found);
            }
            engine.failed_at = Clock::now();
        }
        std::rethrow_exception(failure);
    }
    auto entry = std::make_shared<PooledBrowser>();
    entry->process = std::shared_ptr<runner::BrowserProcess>(std::move(launched));
    entry->order = ++engine.launches;
    entry->idle_since = Clock::now();
    {
        std::lock_guard lock(engine.browsers_lock);
        engine.browsers.push_back(entry);
    }
    publish_browsers(engine);
    co_return hold_for_run(engine, entry);
}

boost::asio::awaitable<void> end_idle_browsers(std::shared_ptr<BrowserEngine> kept_engine) {
    BrowserEngine& engine = *kept_engine;
    for (;;) {
        std::optional<Clock::time_point> next;
        std::vector<std::shared_ptr<PooledBrowser>> ended;
        size_t left = 0;
        {
            auto guard = co_await engine.launch_lock.lock();
            drop_closed(engine);
            const auto now = Clock::now();
            {
                std::lock_guard lock(engine.browsers_lock);
                left = engine.browsers.size();
                // Oldest first, and never the last one.
                for (auto it = engine.browsers.begin(); it != engine.browsers.end() && left > 1;) {
                    const auto& b = *it;
                    bool idle = false;
                    Clock::time_point since;
                    {
                        std::lock_guard entry_lock(b->lock);
                        idle = b->runs == 0 && !b->suspect;
                        since = b->idle_since;
                    }
                    if (idle && now - since >= kBrowserIdleLimit) {
                        ended.push_back(b);
                        it = engine.browsers.erase(it);
                        --left;
                        continue;
                    }
                    if (idle && (!next || since + kBrowserIdleLimit < *next)) next = since + kBrowserIdleLimit;
                    ++it;
                }
            }
            if (!ended.empty()) publish_browsers(engine);
        }
        if (!ended.empty())
            log::event(log::Level::info, kTarget, "a browser without runs for a minute ended",
                       {log::display("ended", ended.size()), log::display("browsers", left)});
        // The engine's holds were the last: letting them go ends the browsers.
        ended.clear();
        if (next)
            co_await (Clock::sleep_until(*next) || engine.idle_changed.notified());
        else
            co_await engine.idle_changed.notified();
    }
}

boost::asio::awaitable<void> release_engine_browsers(BrowserEngine& engine) {
    std::vector<std::shared_ptr<PooledBrowser>> taken;
    {
        auto guard = co_await engine.launch_lock.lock();
        std::lock_guard lock(engine.browsers_lock);
        taken.swap(engine.browsers);
    }
}

std::vector<std::shared_ptr<runner::BrowserProcess>> engine_browsers(const BrowserEngine& engine) {
    std::vector<std::shared_ptr<runner::BrowserProcess>> out;
    std::lock_guard lock(engine.browsers_lock);
    for (const auto& b : engine.browsers) out.push_back(b->process);
    return out;
}

uint32_t browser_runs(const BrowserEngine& engine, const runner::BrowserProcess& browser) {
    std::lock_guard lock(engine.browsers_lock);
    for (const auto& b : engine.browsers) {
        if (b->process.get() != &browser) continue;
        std::lock_guard entry_lock(b->lock);
        return b->runs;
    }
    return 0;
}

bool browser_retry_due(BrowserEngine& engine) {
    std::lock_guard lock(engine.status_lock);
    if (engine.status.available) return false;
    if (engine.tried && (!engine.failed_at || Clock::now() - *engine.failed_at < kBrowserRetryPeriod)) return false;
    engine.tried = true;
    // Marked as tried now, so the next retry waits another minute.
    engine.failed_at = Clock::now();
    return true;
}

}  // namespace mendrel::agent
