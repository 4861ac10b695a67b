#include "agent/engines/engines.hpp"

#include <cstdlib>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "runner/api/browser.hpp"
#include "runner/api/run.hpp"

namespace mendrel::agent {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

BrowserKind kind_of(runner::BrowserKind kind) {
    switch (kind) {
        case runner::BrowserKind::Chromium: return BrowserKind::chromium;
        case runner::BrowserKind::Chrome: return BrowserKind::chrome;
        case runner::BrowserKind::Edge: return BrowserKind::edge;
    }
    return BrowserKind::chromium;
}

runner::RunKind runner_kind(RunKind kind) {
    switch (kind) {
        case RunKind::monitor: return runner::RunKind::monitor;
        case RunKind::manual: return runner::RunKind::manual;
        case RunKind::case_run: return runner::RunKind::case_run;
        case RunKind::session: return runner::RunKind::session;
        case RunKind::trial: return runner::RunKind::trial;
    }
    return runner::RunKind::monitor;
}

constexpr auto kBrowserRetryPeriod = std::chrono::minutes(1);
constexpr std::string_view kTarget = "mendrel_agent::engines";

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::string holder_text(const RunHolder& holder) {
    return std::string(runner::run_kind_words(runner_kind(holder.kind))) + " " + holder.name;
}

Engines::Engines(EnginesSettings settings)
    : desktop_mode(std::move(settings.desktop_mode)),
      desktop_apps(std::move(settings.desktop_apps)),
      desktop_app_profiles(std::move(settings.desktop_app_profiles)),
      desktop_auto_reconnect(settings.desktop_auto_reconnect) {
    browser.launch = std::move(settings.launch);
    browser.configured_chromium = std::move(settings.chromium);
    browser.status.concurrency = settings.concurrency;

    // The apps list: the allow-list, then each profile name not already in it.
    std::vector<std::string> apps = desktop_apps;
    auto same = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    for (const auto& [name, profile] : desktop_app_profiles) {
        bool there = false;
        for (const auto& a : apps) there = there || same(a, name);
        if (!there) apps.push_back(name);
    }
    std::visit(
        [&](const auto& mode) {
            using M = std::decay_t<decltype(mode)>;
            if constexpr (std::is_same_v<M, DesktopMode::Unavailable>) {
                desktop_status.enabled = false;
                desktop_status.message = mode.reason;
            } else if constexpr (std::is_same_v<M, DesktopMode::Console>) {
                desktop_status.enabled = true;
                desktop_status.user = env_text("USERNAME");
                if (!desktop_status.user) desktop_status.user = env_text("USER");
                desktop_status.apps = apps;
            } else {
                desktop_status.enabled = true;
                desktop_status.user = mode.name;
                desktop_status.apps = apps;
            }
        },
        desktop_mode.kind);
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

namespace {

// Under the launch lock. A suspect browser that is silent is retired: it
// leaves the slot, so no new run goes to it, while the runs already on it
// keep their own holds and go on to their own ends; it ends with the last
// of them (or by itself). A busy browser stays.
boost::asio::awaitable<void> settle_suspect(BrowserEngine& engine) {
    std::shared_ptr<runner::BrowserProcess> suspect;
    {
        std::lock_guard lock(engine.status_lock);
        suspect = engine.suspect.lock();
        engine.suspect.reset();
    }
    if (!suspect || suspect != engine.slot || !browser_alive(*suspect)) co_return;
    const auto health =
        co_await runner::check_browser_health(*suspect->connection, kBrowserHealthLimit, Clock::now() + kBrowserCheckCap);
    if (health != runner::BrowserHealth::silent) co_return;
    log::warn(kTarget,
              "the browser neither answered nor sent anything for {}s: no new run goes to it, it ends with the last "
              "run on it, and the next run starts a new one",
              kBrowserHealthLimit.count());
    engine.slot.reset();
}

}  // namespace

void after_browser_run(std::shared_ptr<Engines> engines, const std::shared_ptr<runner::BrowserProcess>& browser,
                       const runner::RunResult& result, const boost::asio::any_io_executor& executor) {
    if (result.result == runner::RunOutcome::Passed || !browser) return;
    {
        std::lock_guard lock(engines->browser.status_lock);
        engines->browser.suspect = browser;
    }
    auto check = [](std::shared_ptr<Engines> engines) -> boost::asio::awaitable<void> {
        co_await check_suspect_browser(engines->browser);
    };
    // Not tied to the run: it outlives it, and ends with the runtime.
    spawn_task(executor, check(std::move(engines)));
}

boost::asio::awaitable<void> check_suspect_browser(BrowserEngine& engine) {
    auto guard = co_await engine.launch_lock.lock();
    co_await settle_suspect(engine);
}

boost::asio::awaitable<std::shared_ptr<runner::BrowserProcess>> start_browser_engine(BrowserEngine& engine) {
    auto guard = co_await engine.launch_lock.lock();
    {
        std::lock_guard lock(engine.status_lock);
        engine.tried = true;
    }
    co_await settle_suspect(engine);
    if (engine.slot && browser_alive(*engine.slot)) co_return engine.slot;
    engine.slot.reset();

    std::unique_ptr<runner::BrowserProcess> launched;
    std::exception_ptr failure;
    try {
        auto options = engine.launch;
        if (!options.chromium) options.chromium = engine.configured_chromium;
        launched = co_await runner::launch_browser(options);
    } catch (const boost::system::system_error& e) {
        // The start was abandoned: the slot stays empty, the status as it was.
        if (e.code() == boost::asio::error::operation_aborted) throw;
        failure = std::current_exception();
    } catch (const std::exception&) {
        failure = std::current_exception();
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
    std::shared_ptr<runner::BrowserProcess> shared(std::move(launched));
    {
        std::lock_guard lock(engine.status_lock);
        engine.status.available = true;
        engine.status.product = kind_of(shared->kind);
        engine.status.version = shared->version;
        engine.status.message.reset();
        engine.failed_at.reset();
    }
    engine.slot = shared;
    co_return shared;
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

BrowserStatus browser_engine_snapshot(const Engines& engines) {
    std::lock_guard lock(engines.browser.status_lock);
    return engines.browser.status;
}

DesktopStatus desktop_engine_snapshot(const Engines& engines) {
    std::lock_guard lock(engines.desktop_status_lock);
    return engines.desktop_status;
}

std::optional<RunHolder> desktop_holder(const Engines& engines) {
    std::lock_guard lock(engines.holder_slot->mutex);
    return engines.holder_slot->holder;
}

std::optional<std::string> desktop_apps_missing(const Engines& engines) {
    if (engines.desktop_apps.empty() && engines.desktop_app_profiles.empty())
        return std::string("desktop_apps of this runner lists no app");
    return std::nullopt;
}

void refresh_desktop_session(Engines& engines) {
    if (engines.sessions) engines.sessions->check_desktop_session();
    else check_desktop_session(engines);
}

bool apps_allow_any(const Engines& engines) {
    for (const auto& entry : engines.desktop_apps)
        if (entry == "*") return true;
    return false;
}

void DesktopHold::release() {
    if (slot_) {
        std::lock_guard lock(slot_->mutex);
        slot_->holder.reset();
    }
    slot_.reset();
    permit_.release();
}

DesktopHold hold_desktop_as(SemaphorePermit permit, std::shared_ptr<HolderSlot> slot, RunHolder holder) {
    {
        std::lock_guard lock(slot->mutex);
        slot->holder = std::move(holder);
    }
    return DesktopHold(std::move(permit), std::move(slot));
}

boost::asio::awaitable<DesktopHold> hold_desktop(const Engines& engines, RunHolder holder) {
    auto permit = co_await engines.desktop_permit.acquire();
    co_return hold_desktop_as(std::move(permit), engines.holder_slot, std::move(holder));
}

}  // namespace mendrel::agent
