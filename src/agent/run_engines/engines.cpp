/*
 * Holds the state that the agent's test runs share and hands it out under locks. The constructor
 * seeds the desktop status from the configured mode; session verdicts, worker greetings and
 * hand-offs update it later. A desktop run first gets the permit, then hold_desktop_with names its
 * holder in a slot that the DesktopHold clears when it ends. The kept worker sits behind its own
 * async lock and is reached through a WorkerSlot that owns the guard. After construction the
 * published status is reached through with_desktop, which lands outside edits first, while the
 * notice, error and hand-off fields use the plain lock.
 */
#include "agent/run_engines/engines.hpp"

#include <algorithm>
#include <cstdlib>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "desktop/client.hpp"
#include "core/log.hpp"
#include "core/task.hpp"
#include "runner/api/launched_browser.hpp"
#include "runner/api/run.hpp"
#include "platform/env.hpp"
#include "platform/env_names.hpp"

namespace mendrel::agent {

using namespace boost::asio::experimental::awaitable_operators;

std::string holder_text(const RunHolder& holder) {
    return std::string(runner::run_kind_words(holder.kind)) + " " + holder.name;
}

// The settings are moved out piece by piece, so the body must read the members, such as
// desktop_apps_, and not the settings.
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
    // Compares names without regard to case, so "Notepad" equals "notepad". The size check comes
    // first and keeps the index within both strings.
    auto same = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        // The casts matter: std::tolower is undefined for a negative char, which bytes above 127
        // can be.
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    // The allow-list ["Calc"] with profiles "calc" and "paint" gives ["Calc", "paint"]. Each name
    // is compared with the growing list, so two profiles that differ only in case add one entry.
    for (const auto& [name, profile] : desktop_app_profiles_) {
        bool there = false;
        for (const auto& a : apps) there = there || same(a, name);
        if (!there) apps.push_back(name);
    }
    desktop_.with([&](DesktopSide& d) {
        DesktopStatus& status = d.status;
        std::visit(
            [&](const auto& mode) {
                using M = std::decay_t<decltype(mode)>;
                // The branches are chosen at compile time, since reason and name are members of
                // particular mode types; the last branch is the configured user's mode.
                if constexpr (std::is_same_v<M, DesktopMode::Unavailable>) {
                    status.enabled = false;
                    status.message = mode.reason;
                } else if constexpr (std::is_same_v<M, DesktopMode::Console>) {
                    status.enabled = true;
                    // This mode carries no user name, so it comes from the environment, with a
                    // second variable tried when the first is unset. With neither, the user stays
                    // empty until a worker reports one.
                    status.user = platform::env(platform::env_names::kUserName);
                    if (!status.user) status.user = platform::env(platform::env_names::kUser);
                    status.apps = apps;
                } else {
                    status.enabled = true;
                    status.user = mode.name;
                    status.apps = apps;
                }
            },
            desktop_mode_.kind);
    });
}

BrowserStatus browser_engine_snapshot(const Engines& engines) { return engines.browser().status(); }

DesktopStatus desktop_engine_snapshot(const Engines& engines) { return engines.desktop_status(); }

std::optional<RunHolder> desktop_holder(const Engines& engines) { return engines.desktop_holder(); }

std::optional<std::string> desktop_apps_missing(const Engines& engines) {
    // A profile alone counts as an app, so the refusal needs both the list and the profiles to be
    // empty.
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
    // Cleared before the permit is freed; otherwise the next holder could record its name and have
    // it wiped here. A default-built, moved-from or already released hold has no slot and skips
    // this.
    if (slot_) slot_->set(std::nullopt);
    slot_.reset();
    permit_.release();
}

DesktopHold Engines::hold_desktop_with(SemaphorePermit permit, RunHolder holder) const {
    // Overwrites whatever name is in the slot, so the caller must already own the permit passed
    // in.
    holder_slot_->set(std::move(holder));
    return DesktopHold(std::move(permit), holder_slot_);
}

boost::asio::awaitable<DesktopHold> Engines::hold_desktop(RunHolder holder) const {
    // The holder is recorded only after the wait, so the slot keeps naming the current holder
    // while others queue.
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
    // The lambda returns by value, so the copy is made under the lock and no reference to the
    // status escapes it.
    return with_desktop([](const DesktopSide& d) { return d.status; });
}

void Engines::set_app_names(std::vector<std::string> names) {
    with_desktop([&](DesktopSide& d) { d.status.app_names = std::move(names); });
}

void Engines::set_screen(desktop::Screen screen) {
    with_desktop([&](DesktopSide& d) { d.status.screen = std::move(screen); });
}

void Engines::set_worker_session(uint32_t session, std::string user) {
    // Both fields change in one locked step, so a reader does not see the new session with the old
    // user.
    with_desktop([&](DesktopSide& d) {
        d.status.session = session;
        d.status.user = std::move(user);
    });
}

void Engines::set_reconnected_at(Timestamp at) {
    with_desktop([&](DesktopSide& d) { d.status.reconnected_at = at; });
}

void Engines::publish_verdict(std::optional<uint32_t> session, DesktopState state,
                              std::optional<std::string> message, bool admin) {
    with_desktop([&](DesktopSide& d) {
        auto& status = d.status;
        // An unknown session does not erase the known one, such as the number a worker greeted
        // with.
        if (session) status.session = session;
        status.state = state;
        // Available is stricter than enabled: a locked, paused or failed desktop stays enabled but
        // cannot take a run.
        status.available = state == DesktopState::active;
        status.message = std::move(message);
        status.admin = admin;
        // Taking or ending a hold does not touch the status, so a change of holder shows there
        // with the next verdict. The holder slot is read while the desktop lock is held, so code
        // inside the slot's lock must not take the desktop lock.
        status.holder = desktop_holder();
    });
}

std::optional<std::string> Engines::start_error() const {
    return desktop_.with([](const DesktopSide& d) { return d.start_error; });
}

void Engines::set_start_error(std::optional<std::string> text) {
    desktop_.with([&](DesktopSide& d) { d.start_error = std::move(text); });
}

std::optional<std::string> Engines::notice() const {
    return desktop_.with([](const DesktopSide& d) { return d.notice; });
}

std::optional<std::string> Engines::drain_note() const {
    return desktop_.with([](const DesktopSide& d) { return d.drain_note; });
}

void Engines::set_drain_note(std::optional<std::string> note) {
    desktop_.with([&](DesktopSide& d) { d.drain_note = std::move(note); });
}

void Engines::request_handoff() {
    // A flag, not a count: several requests before the next take are served as one.
    desktop_.with([](DesktopSide& d) { d.handoff_requested = true; });
}

bool Engines::handoff_requested() const {
    return desktop_.with([](const DesktopSide& d) { return d.handoff_requested; });
}

bool Engines::take_handoff_request() {
    // Reading and resetting in one locked step means that of two callers only one gets the
    // request.
    return desktop_.with([](DesktopSide& d) { return std::exchange(d.handoff_requested, false); });
}

bool Engines::live_view() const {
    return desktop_.with([](const DesktopSide& d) { return d.live_view; });
}

void Engines::set_live_view(bool watched) {
    desktop_.with([&](DesktopSide& d) { d.live_view = watched; });
}

std::shared_ptr<desktop::WorkerClient> Engines::WorkerSlot::running() const {
    // A worker whose link has closed is not returned but stays in the slot, where kept_worker and
    // take_kept_worker still find it.
    if (*slot_ && desktop::worker_link_open(**slot_)) return *slot_;
    return nullptr;
}

boost::asio::awaitable<Engines::WorkerSlot> Engines::lock_worker() {
    auto guard = co_await worker_lock_.lock();
    // The guard moves into the slot, so the worker stays locked for as long as the caller keeps
    // the slot.
    co_return WorkerSlot(std::move(guard), worker_slot_);
}

std::optional<Engines::WorkerSlot> Engines::try_lock_worker() {
    auto guard = worker_lock_.try_lock();
    if (!guard) return std::nullopt;
    return WorkerSlot(std::move(*guard), worker_slot_);
}

boost::asio::awaitable<std::shared_ptr<desktop::WorkerClient>> Engines::running_worker() {
    auto slot = co_await lock_worker();
    // The lock ends with this coroutine. The shared pointer keeps the worker object alive, but its
    // link may close before the caller uses it.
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
    // Moving the pointer out leaves the slot empty, so the caller takes over the slot's reference.
    co_return slot.take();
}

bool Engines::change_notice(std::optional<std::string> text) {
    return desktop_.with([&](DesktopSide& d) {
        // Compared and stored under one lock, so of two callers with the same new text only one
        // gets true. Two empty notices are equal as well.
        if (d.notice == text) return false;
        d.notice = std::move(text);
        return true;
    });
}

bool Engines::handoff_due() const {
    // Read once into a local, so the test for a plan and the comparison use the same value even if
    // forget_handoffs runs in between.
    const auto next = handoff_next();
    return !next || Clock::now() >= *next;
}

void Engines::forget_handoffs() {
    // The count and the planned time are reset together. With no time planned, handoff_due is true
    // at once.
    desktop_.with([](DesktopSide& d) {
        d.handoff_failures = 0;
        d.handoff_next.reset();
    });
}

uint32_t Engines::handoff_failures() const {
    return desktop_.with([](const DesktopSide& d) { return d.handoff_failures; });
}

std::optional<Clock::time_point> Engines::handoff_next() const {
    return desktop_.with([](const DesktopSide& d) { return d.handoff_next; });
}

}  // namespace mendrel::agent
