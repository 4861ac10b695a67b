#include "agent/engines/engines.hpp"

#include <algorithm>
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
    browser.most = std::max<uint32_t>(settings.browsers, 1);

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
