#include "agent/engines/engines.hpp"

#include <algorithm>
#include <cstdlib>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "desktop/client.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "runner/api/browser.hpp"
#include "runner/api/run.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::agent {

using namespace boost::asio::experimental::awaitable_operators;

std::string holder_text(const RunHolder& holder) {
    return std::string(runner::run_kind_words(holder.kind)) + " " + holder.name;
}

Engines::Engines(EnginesSettings settings)
    : browser_(BrowserEngineSettings{std::move(settings.launch), std::move(settings.chromium), settings.browsers,
                                     settings.concurrency, std::move(settings.launcher),
                                     std::move(settings.browser_status_edits)}),
      desktop_mode_(std::move(settings.desktop_mode)),
      desktop_apps_(std::move(settings.desktop_apps)),
      desktop_app_profiles_(std::move(settings.desktop_app_profiles)),
      desktop_auto_reconnect_(settings.desktop_auto_reconnect),
      desktop_status_edits_(std::move(settings.desktop_status_edits)) {
    // The apps list: the allow-list, then each profile name not already in it.
    std::vector<std::string> apps = desktop_apps_;
    auto same = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    for (const auto& [name, profile] : desktop_app_profiles_) {
        bool there = false;
        for (const auto& a : apps) there = there || same(a, name);
        if (!there) apps.push_back(name);
    }
    std::visit(
        [&](const auto& mode) {
            using M = std::decay_t<decltype(mode)>;
            if constexpr (std::is_same_v<M, DesktopMode::Unavailable>) {
                desktop_status_.enabled = false;
                desktop_status_.message = mode.reason;
            } else if constexpr (std::is_same_v<M, DesktopMode::Console>) {
                desktop_status_.enabled = true;
                desktop_status_.user = platform::env(platform::env_names::kUserName);
                if (!desktop_status_.user) desktop_status_.user = platform::env(platform::env_names::kUser);
                desktop_status_.apps = apps;
            } else {
                desktop_status_.enabled = true;
                desktop_status_.user = mode.name;
                desktop_status_.apps = apps;
            }
        },
        desktop_mode_.kind);
}

BrowserStatus browser_engine_snapshot(const Engines& engines) { return engines.browser().status(); }

DesktopStatus desktop_engine_snapshot(const Engines& engines) { return engines.desktop_status(); }

std::optional<RunHolder> desktop_holder(const Engines& engines) { return engines.desktop_holder(); }

std::optional<std::string> desktop_apps_missing(const Engines& engines) {
    if (engines.desktop_apps().empty() && engines.desktop_app_profiles().empty())
        return std::string("desktop_apps of this runner lists no app");
    return std::nullopt;
}

void refresh_desktop_session(Engines& engines) {
    if (engines.sessions()) engines.sessions()->check_desktop_session();
    else check_desktop_session(engines);
}

bool apps_allow_any(const Engines& engines) {
    for (const auto& entry : engines.desktop_apps())
        if (entry == "*") return true;
    return false;
}

void DesktopHold::release() {
    if (slot_) slot_->set(std::nullopt);
    slot_.reset();
    permit_.release();
}

DesktopHold Engines::hold_desktop_with(SemaphorePermit permit, RunHolder holder) const {
    holder_slot_->set(std::move(holder));
    return DesktopHold(std::move(permit), holder_slot_);
}

boost::asio::awaitable<DesktopHold> Engines::hold_desktop(RunHolder holder) const {
    auto permit = co_await desktop_permit_.acquire();
    co_return hold_desktop_with(std::move(permit), std::move(holder));
}

std::optional<DesktopHold> Engines::try_hold_desktop(RunHolder holder) const {
    auto permit = desktop_permit_.try_acquire();
    if (!permit) return std::nullopt;
    return hold_desktop_with(std::move(*permit), std::move(holder));
}

std::optional<RunHolder> Engines::desktop_holder() const {
    return holder_slot_->get();
}

DesktopStatus Engines::desktop_status() const {
    auto lock = lock_desktop_status();
    return desktop_status_;
}

void Engines::set_app_names(std::vector<std::string> names) {
    auto lock = lock_desktop_status();
    desktop_status_.app_names = std::move(names);
}

void Engines::set_screen(desktop::Screen screen) {
    auto lock = lock_desktop_status();
    desktop_status_.screen = std::move(screen);
}

void Engines::set_worker_session(uint32_t session, std::string user) {
    auto lock = lock_desktop_status();
    desktop_status_.session = session;
    desktop_status_.user = std::move(user);
}

void Engines::set_reconnected_at(Timestamp at) {
    auto lock = lock_desktop_status();
    desktop_status_.reconnected_at = at;
}

void Engines::publish_verdict(std::optional<uint32_t> session, DesktopState state,
                              std::optional<std::string> message, bool admin) {
    auto lock = lock_desktop_status();
    auto& status = desktop_status_;
    if (session) status.session = session;
    status.state = state;
    status.available = state == DesktopState::active;
    status.message = std::move(message);
    status.admin = admin;
    status.holder = desktop_holder();
}

std::unique_lock<std::mutex> Engines::lock_desktop_status() const {
    std::unique_lock lock(desktop_status_lock_);
    if (desktop_status_edits_) desktop_status_edits_->land(desktop_status_);
    return lock;
}

std::shared_ptr<desktop::WorkerClient> Engines::WorkerSlot::running() const {
    if (*slot_ && desktop::worker_link_open(**slot_)) return *slot_;
    return nullptr;
}

boost::asio::awaitable<Engines::WorkerSlot> Engines::lock_worker() {
    auto guard = co_await worker_lock_.lock();
    co_return WorkerSlot(std::move(guard), worker_slot_);
}

std::optional<Engines::WorkerSlot> Engines::try_lock_worker() {
    auto guard = worker_lock_.try_lock();
    if (!guard) return std::nullopt;
    return WorkerSlot(std::move(*guard), worker_slot_);
}

boost::asio::awaitable<std::shared_ptr<desktop::WorkerClient>> Engines::running_worker() {
    auto slot = co_await lock_worker();
    co_return slot.running();
}

boost::asio::awaitable<std::shared_ptr<desktop::WorkerClient>> Engines::kept_worker() {
    auto slot = co_await lock_worker();
    co_return slot.worker();
}

boost::asio::awaitable<void> Engines::keep_worker(std::shared_ptr<desktop::WorkerClient> worker) {
    auto slot = co_await lock_worker();
    slot.put(std::move(worker));
}

boost::asio::awaitable<std::shared_ptr<desktop::WorkerClient>> Engines::take_kept_worker() {
    auto slot = co_await lock_worker();
    co_return slot.take();
}

bool Engines::change_notice(std::optional<std::string> text) {
    return notice_.with([&](std::optional<std::string>& notice) {
        if (notice == text) return false;
        notice = std::move(text);
        return true;
    });
}

bool Engines::handoff_due() const {
    std::lock_guard lock(handoff_lock_);
    return !handoff_next_ || Clock::now() >= *handoff_next_;
}

void Engines::forget_handoffs() {
    std::lock_guard lock(handoff_lock_);
    handoff_failures_ = 0;
    handoff_next_.reset();
}

uint32_t Engines::handoff_failures() const {
    std::lock_guard lock(handoff_lock_);
    return handoff_failures_;
}

std::optional<Clock::time_point> Engines::handoff_next() const {
    std::lock_guard lock(handoff_lock_);
    return handoff_next_;
}

}  // namespace mendrel::agent
