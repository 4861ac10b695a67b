/*
 * Connects running tests to the views that watch them through one slot per key: a run puts its
 * live state into the slot, and each open view has a coroutine that waits on the slot and feeds
 * the state to the picture loop. Watch lists decide which views exist; a slot can be made by
 * whichever comes first, the run or the view. The maps sit behind one lock, while logging and the
 * calls to the desktop engine happen after it is let go. Registrations hold the relay strongly and
 * posters weakly, so posters do not keep it alive.
 */
#include "agent/live/live_relay.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "agent/api/listener_calls.hpp"
#include "agent/api/sender.hpp"
#include "agent/run_engines/engines.hpp"
#include "agent/run_engines/live_notice.hpp"
#include "core/log_event.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using runner::LiveState;

namespace {

constexpr std::string_view kTarget = "mendrel_agent::live";

// (variant, value) as one comparable key.
std::pair<size_t, std::string> order_key(const LiveRunKind& k) {
    // The alternative's index comes first, so keys of different kinds never compare equal: a
    // session gives (1, its 16 id bytes), and a monitor whose name happens to be the same bytes
    // gives (2, name).
    return std::visit(
        [&](const auto& v) -> std::pair<size_t, std::string> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, LiveRunKind::Monitor>)
                return {k.target.index(), v.name};
            else
                return {k.target.index(), std::string(v.id.bytes.begin(), v.id.bytes.end())};
        },
        k.target);
}

// An awaited child shares its caller's cancellation state, so this answers for the poster that
// asks. It is asked after each wait, before the outcome of the wait is acted on.
asio::awaitable<bool> cancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// The relay is locked only for this one call. A strong pointer kept by the poster would form a
// cycle through the relay's view map, and the destructor that aborts the posters would not run.
asio::awaitable<void> mark_desktop_view(std::weak_ptr<LiveRelay> weak, Uuid view, bool on) {
    auto relay = weak.lock();
    if (relay) co_await relay->set_desktop_view(view, on);
}

// One open view: waits for the watched run and its start, serves it with
// the view loop, and follows a monitor's next runs.
asio::awaitable<void> live_post_task(LiveWatch entry, LiveRunKind target, std::weak_ptr<LiveRelay> relay,
                                     std::shared_ptr<LiveRunSlot> slot, runner::LivePost post,
                                     runner::LiveLoopTimes times) {
    // One counter for the whole view, made outside the loop, so a monitor's next run goes on
    // counting instead of starting again at 0.
    auto seq = std::make_shared<uint64_t>(0);
    // Compared by address. Holding the pointer also keeps that address from being reused by a
    // later run's state, which would then be taken for the old one.
    std::shared_ptr<LiveState> last_served;
    const auto& cell = slot->cell;
    for (;;) {
        // Wait for a run other than the last one served.
        std::shared_ptr<LiveState> current;
        uint64_t seen = 0;
        while (!current) {
            // Read before the value: a run set between these two lines leaves `seen` behind the
            // version, so the wait below returns at once. The other order could sleep through that
            // run.
            seen = cell.version();
            auto held = cell.get();
            if (held && held != last_served) {
                current = std::move(held);
                last_served = current;
                break;
            }
            co_await cell.changed(seen);
            const bool stop = co_await cancelled();
            if (stop) co_return;
        }

        // Wait for its start, letting it go when the slot moves on.
        for (;;) {
            // Index 0 means the run started, index 1 that the slot changed first; the losing wait
            // is cancelled. After a change the new version becomes `seen`, so the next round waits
            // for a later one.
            auto raced = co_await (current->wait_started() || cell.changed(seen));
            const bool stop = co_await cancelled();
            if (stop) co_return;
            if (raced.index() == 1) seen = std::get<1>(raced);
            // A newer run of the key takes over, even when both came at once.
            auto held = cell.get();
            if (held && held != current) {
                current.reset();
                break;
            }
            // Tested before the empty slot: a short run that started and has already unregistered
            // is still served, from the state held here.
            if (raced.index() == 0) break;
            // The run left without ever starting, so there is nothing to show and the view goes
            // back to waiting for another.
            if (!held) {
                current.reset();
                break;
            }
        }
        // `last_served` still names the run let go, so it is not picked up again, while a newer
        // one already in the slot is taken without waiting.
        if (!current) continue;

        const bool desktop = current->engine() == runner::EngineKind::desktop;
        // An abort during the picture loop can skip the unmarking after it. That is why
        // apply_watch takes a closed view out of the desktop set itself.
        if (desktop) co_await mark_desktop_view(relay, entry.view, true);
        const bool served = co_await runner::live_picture_loop(post, entry.view, current, seq, times, entry.frames);
        if (desktop) co_await mark_desktop_view(relay, entry.view, false);
        log_event(spdlog::level::debug, kTarget, "live view posts ended",
                  {{"view", entry.view}, {"target", OwnText(target.text())}, {"served", served}});
        // Only a monitor's view whose loop returned false waits for a next run. The poster's end
        // does not close the view: it stays listed as open until a watch list drops it.
        if (served || !target.is_monitor()) co_return;
    }
}

// An aborted poster ends quietly.
asio::awaitable<void> run_poster(LiveWatch entry, LiveRunKind target, std::weak_ptr<LiveRelay> relay,
                                 std::shared_ptr<LiveRunSlot> slot, runner::LivePost post, runner::LiveLoopTimes times) {
    try {
        co_await live_post_task(std::move(entry), std::move(target), std::move(relay), std::move(slot),
                                std::move(post), times);
    } catch (const boost::system::system_error& e) {
        if (e.code() != asio::error::operation_aborted) throw;
    }
}

// An entry with two targets counts 2 and one with none counts 0; both give none rather than a pick
// by priority, and apply_watch then ignores the entry with a warning.
std::optional<LiveRunKind> watch_target(const LiveWatch& w) {
    const int given = int(w.session.has_value()) + int(w.case_id.has_value()) + int(w.monitor.has_value());
    if (given != 1) return std::nullopt;
    if (w.session) return LiveRunKind::session(*w.session);
    if (w.case_id) return LiveRunKind::case_run(*w.case_id);
    return LiveRunKind::monitor(*w.monitor);
}

}  // namespace

std::string LiveRunKind::text() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Case>) return "Case(" + v.id.text() + ")";
            if constexpr (std::is_same_v<T, Session>) return "Session(" + v.id.text() + ")";
            if constexpr (std::is_same_v<T, Monitor>) return "Monitor(" + v.name + ")";
        },
        target);
}

// Both operators use order_key, so equality agrees with the order the maps sort by.
bool operator==(const LiveRunKind& a, const LiveRunKind& b) { return order_key(a) == order_key(b); }
bool operator<(const LiveRunKind& a, const LiveRunKind& b) { return order_key(a) < order_key(b); }

LiveRegistration::LiveRegistration(LiveRunKind key, std::shared_ptr<LiveRelay> relay,
                                   std::shared_ptr<LiveState> state)
    : key_(std::move(key)), relay_(std::move(relay)), state_(std::move(state)) {}

LiveRegistration& LiveRegistration::operator=(LiveRegistration&& other) noexcept {
    if (this != &other) {
        // The run held so far is ended and unregistered first; overwriting the pointers alone
        // would leave it in its slot. The moved-from object has null pointers, so its own release
        // does nothing.
        release();
        key_ = std::move(other.key_);
        relay_ = std::move(other.relay_);
        state_ = std::move(other.state_);
    }
    return *this;
}

void LiveRegistration::release() {
    if (!relay_ || !state_) return;
    auto relay = std::move(relay_);
    auto state = std::move(state_);
    relay_.reset();
    state_.reset();
    // The end is recorded before the slot is emptied, for posters that hold the state directly. A
    // run that never started gets no end: a poster waiting for its start sees the slot change and
    // lets go.
    if (state->is_started() && !state->is_ended()) state->finish(runner::RunOutcome::Error, "the run ended on the runner");
    relay->release(key_, state);
}

runner::LivePost listener_post(ApiClient api, std::string token) {
    // The frames of every view go through one sender. Each frame carries a
    // new sequence number, so none repeats a body; the frame loop keeps
    // its own pace and back-off by the outcome.
    SendPace pace;
    pace.repeat_after_success = Clock::duration::zero();
    // Shared because the post function is copied into every poster, and all the copies must go
    // through this same sender.
    auto sender = std::make_shared<ServerSender>(std::move(pace));
    // The post holds the sender for as long as it runs.
    auto post = [](std::shared_ptr<ServerSender> sender, ApiClient api, std::string token, Uuid view,
                   runner::LiveFrame frame) -> asio::awaitable<runner::LivePostOutcome> {
        co_return co_await post_live_frame(*sender, std::move(api), std::move(token), view, std::move(frame));
    };
    return [api = std::move(api), token = std::move(token), sender = std::move(sender), post](Uuid view,
                                                                                             runner::LiveFrame frame) {
        // Everything is passed as a parameter because a coroutine's frame keeps its parameters but
        // not its lambda's captures; captured values could be gone by the time a suspended post
        // resumes.
        return post(sender, api, token, view, std::move(frame));
    };
}

std::shared_ptr<LiveRelay> LiveRelay::create(bool enabled, ApiClient api, std::string token,
                                             std::shared_ptr<Engines> engines, asio::any_io_executor executor) {
    return with_post(enabled, listener_post(std::move(api), std::move(token)), std::move(engines),
                     std::move(executor));
}

std::shared_ptr<LiveRelay> LiveRelay::with_post(bool enabled, runner::LivePost post, std::shared_ptr<Engines> engines,
                                                asio::any_io_executor executor, runner::LiveLoopTimes times) {
    // The relay must be owned by a shared_ptr: register_run and apply_watch take shared or weak
    // pointers to it from itself.
    return std::make_shared<LiveRelay>(enabled, std::move(post), std::move(engines), std::move(executor), times);
}

LiveRelay::LiveRelay(bool enabled, runner::LivePost post, std::shared_ptr<Engines> engines,
                     asio::any_io_executor executor, runner::LiveLoopTimes times)
    : post_(std::move(post)),
      engines_(std::move(engines)),
      executor_(std::move(executor)),
      times_(times),
      enabled_(enabled) {}

LiveRelay::~LiveRelay() {
    relay_.with([](Relay& r) {
        for (auto& [id, view] : r.views) view.poster.abort();
    });
}

std::map<Uuid, LiveRelay::OpenView, LiveRelay::ByBytes>::iterator LiveRelay::Relay::close(
    std::map<Uuid, OpenView, ByBytes>::iterator it) {
    it->second.poster.abort();
    // Counts that reach 0 are erased, so a key's presence alone means it is watched. With two
    // views on one monitor, closing the first leaves 1 and closing the second removes the key. The
    // slot itself stays until the caller prunes.
    if (auto w = watched.find(it->second.target); w != watched.end() && --w->second == 0) watched.erase(w);
    return views.erase(it);
}

bool LiveRelay::Relay::unused(const LiveRunKind& key, const LiveRunSlot& slot) const {
    return !slot.cell.get() && !watched.contains(key);
}

void LiveRelay::Relay::prune() {
    std::erase_if(runs, [&](const auto& kv) { return unused(kv.first, *kv.second); });
}

std::optional<LiveRegistration> LiveRelay::register_run(LiveRunKind key, std::string test, runner::RunKind kind,
                                                        runner::EngineKind engine, std::optional<Uuid> run_id) {
    if (!enabled_) return std::nullopt;
    auto state = LiveState::create(std::move(test), kind, engine, run_id);
    relay_.with([&](Relay& r) {
        // A view opened before its run has already made the slot, and its poster waits on that
        // cell. The slot is therefore reused, and setting the state wakes the poster.
        auto& slot = r.runs[key];
        if (!slot) slot = std::make_shared<LiveRunSlot>();
        slot->cell.set(state);
    });
    return LiveRegistration(std::move(key), shared_from_this(), std::move(state));
}

void LiveRelay::release(const LiveRunKind& key, const std::shared_ptr<LiveState>& state) {
    relay_.with([&](Relay& r) {
        auto it = r.runs.find(key);
        // Happens when a newer run of the key replaced this one and ended first: its release
        // emptied and erased the slot.
        if (it == r.runs.end()) return;
        // A newer run of the same key stays where it is.
        if (it->second->cell.get() == state) it->second->cell.set(nullptr);
        // A slot that a view still watches stays, empty, so the view's poster can see the key's
        // next run.
        if (r.unused(key, *it->second)) r.runs.erase(it);
    });
}

std::optional<std::vector<Uuid>> LiveRelay::views() const {
    // None says the relay is off; an empty list says it is on with no view open.
    if (!enabled_) return std::nullopt;
    return relay_.with([](const Relay& r) {
        std::vector<Uuid> ids;
        ids.reserve(r.views.size());
        for (const auto& [id, view] : r.views) ids.push_back(id);
        return ids;
    });
}

// The list is the whole wanted state, so an empty one closes every view. Closing comes before
// opening so that freed places count: with 16 open, a list that drops one and adds one goes to 15
// and back to 16.
void LiveRelay::apply_watch(std::vector<LiveWatch> list) {
    if (!enabled_) return;
    // What the change has to say, said once the lock is let go.
    std::vector<std::function<void()>> said;
    const bool closed_desktop_view = relay_.with([&](Relay& r) {
        bool closed_desktop = false;
        // Close what is gone or changed.
        for (auto it = r.views.begin(); it != r.views.end();) {
            // Whole entries are compared, not view ids: an entry that changed under the same id is
            // closed here and opened again below with a new poster.
            if (std::find(list.begin(), list.end(), it->second.entry) != list.end()) {
                ++it;
                continue;
            }
            if (r.desktop_views.erase(it->first) > 0) closed_desktop = true;
            said.push_back(
                [view = it->first] { log_event(spdlog::level::debug, kTarget, "live view closed", {{"view", view}}); });
            it = r.close(it);
        }
        // Open what is new; the first entry of a view id wins.
        std::set<Uuid, ByBytes> unserved;
        size_t past_most = 0;
        for (auto& entry : list) {
            if (r.views.contains(entry.view)) continue;
            auto target = watch_target(entry);
            if (!target) {
                // Said once while the server keeps listing it, not on every poll.
                if (unserved.insert(entry.view).second && !r.ignored_views.contains(entry.view))
                    said.push_back([view = entry.view] {
                        log_event(spdlog::level::warn, kTarget, "live view without exactly one target; ignored",
                                  {{"view", view}});
                    });
                continue;
            }
            // With none open and 20 valid new views, 16 open and `past_most` ends at 4. The rest
            // are not remembered, so a later list that still names them tries again.
            if (r.views.size() >= kMostLiveViews) {
                ++past_most;
                continue;
            }
            // Made even when no run is registered yet, since the poster needs a cell to wait on.
            auto& slot = r.runs[*target];
            if (!slot) slot = std::make_shared<LiveRunSlot>();
            ++r.watched[*target];
            said.push_back([view = entry.view, target = target->text(), frames = entry.frames] {
                log_event(spdlog::level::debug, kTarget, "live view opened",
                          {{"view", view}, {"target", OwnText(target)}, {"frames", frames}});
            });
            TaskHandle poster = spawn_task(executor_, run_poster(entry, *target, weak_from_this(), slot, post_, times_));
            // Added under the same lock as the spawn. A poster already running on another thread
            // has to wait for this lock in set_desktop_view, and so finds its view there.
            r.views.emplace(entry.view, OpenView{entry, std::move(poster), *target});
        }
        // Replaced rather than merged: a view that leaves the list or gains a proper target is
        // forgotten, and is warned about again should it come back without one.
        r.ignored_views = std::move(unserved);
        if (past_most > 0 && !r.past_most)
            said.push_back([past_most] {
                log_event(spdlog::level::warn, kTarget,
                          "live views past the most this runner serves at once; not opened",
                          {{"views", past_most}, {"most", kMostLiveViews}});
            });
        r.past_most = past_most > 0;
        // Runs after both passes, because closing a view leaves its slot behind even when nothing
        // uses it any more.
        r.prune();
        return closed_desktop;
    });
    for (const auto& say : said) say();
    if (closed_desktop_view) {
        // The closed views' marks are already gone, but the engine has not been told. This
        // function cannot await, so a separate coroutine does it and holds the relay until it is
        // done.
        auto self = shared_from_this();
        asio::co_spawn(
            executor_, [self]() -> asio::awaitable<void> { co_await self->sync_desktop_live_view(); }, log_task_failure);
    }
}

asio::awaitable<void> LiveRelay::set_desktop_view(Uuid view, bool on) {
    relay_.with([&](Relay& r) {
        // A mark that arrives after its view was closed falls through to the erase. Inserted, it
        // would stay in the set with no open view behind it and keep the engine's flag on.
        if (on && r.views.contains(view))
            r.desktop_views.insert(view);
        else
            r.desktop_views.erase(view);
    });
    co_await sync_desktop_live_view();
}

asio::awaitable<void> LiveRelay::sync_desktop_live_view() {
    // One sync at a time, so the engine sees the changes in order.
    auto permit = co_await desktop_sync_.acquire();
    // Read only once the permit is held, so a sync that had to wait reports the state as it is
    // now. If a mark and an unmark overlap, the last call to the engine still carries the final
    // value.
    const bool watched = relay_.with([](const Relay& r) { return !r.desktop_views.empty(); });
    if (engines_) co_await set_desktop_live_view(*engines_, watched);
}

// The returned pointer keeps the slot alive after the relay has dropped it, but a later run of the
// key then gets a new slot that the holder does not see. Open views avoid this because their key
// counts as watched.
std::shared_ptr<LiveRunSlot> LiveRelay::slot(const LiveRunKind& key) const {
    return relay_.with([&](const Relay& r) -> std::shared_ptr<LiveRunSlot> {
        auto it = r.runs.find(key);
        return it == r.runs.end() ? nullptr : it->second;
    });
}

}  // namespace mendrel::agent
