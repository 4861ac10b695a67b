#include "agent/service/run_slots.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/async_lock.hpp"
#include "core/locked.hpp"

namespace mendrel::agent {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

// A run waiting for a slot. `granted` is set, under the slots' lock, when
// a slot is handed to it; the bell then wakes its wait, after the lock.
struct Waiter {
    std::string monitor;
    SlotUse use = SlotUse::scheduled;
    uint64_t arrival = 0;
    bool granted = false;
    AsyncSemaphore bell{0};
};

// The slots' shared part: permits outlive the slots that gave them.
class SlotState : public std::enable_shared_from_this<SlotState> {
public:
    explicit SlotState(uint32_t permits) {
        slots_.with([&](Slots& s) { s.free = permits; });
    }

    // A slot at once when one is free (nobody then waits); otherwise the
    // waiter, queued.
    std::shared_ptr<Waiter> take_or_queue(const std::string& monitor, SlotUse use) {
        return slots_.with([&](Slots& s) -> std::shared_ptr<Waiter> {
            if (s.free > 0) {
                --s.free;
                return nullptr;
            }
            auto w = std::make_shared<Waiter>();
            w->monitor = monitor;
            w->use = use;
            w->arrival = ++s.arrivals;
            s.waiting.push_back(w);
            return w;
        });
    }

    // Whether `w` holds a slot; when it does not, it stops waiting.
    bool settle(const std::shared_ptr<Waiter>& w) {
        return slots_.with([&](Slots& s) {
            if (w->granted) return true;
            std::erase(s.waiting, w);
            return false;
        });
    }

    // A slot comes back from a run of `monitor` (none: from a wait that
    // was abandoned as the slot came): to the waiter first in line, or to
    // the free ones.
    void give_back(const std::optional<std::string>& monitor) {
        std::shared_ptr<Waiter> next = slots_.with([&](Slots& s) -> std::shared_ptr<Waiter> {
            if (monitor) s.last_end[*monitor] = Clock::now();
            auto best = std::min_element(s.waiting.begin(), s.waiting.end(),
                                         [&](const auto& x, const auto& y) { return s.before(*x, *y); });
            if (best == s.waiting.end()) {
                ++s.free;
                return nullptr;
            }
            auto first = *best;
            s.waiting.erase(best);
            first->granted = true;
            return first;
        });
        if (next) next->bell.add_permits(1);
    }

    RunPermit permit(std::string monitor) {
        return RunPermit([self = shared_from_this(), monitor = std::move(monitor)] { self->give_back(monitor); });
    }

    uint32_t available() const {
        return slots_.with([](const Slots& s) { return s.free; });
    }

private:
    struct Slots {
        uint32_t free = 0;
        uint64_t arrivals = 0;
        std::vector<std::shared_ptr<Waiter>> waiting;
        // When each monitor's last run gave its slot back, scheduled or
        // manual; kept for every monitor that ever ran, as its busy flag is.
        std::map<std::string, Clock::time_point> last_end;

        // Whether `a` is served before `b`. Manual runs come first, in the
        // order they came: someone waits for each. Then the monitor whose
        // last run ended earliest (one that never ran first): ranked by
        // their starts, a long run, which always started earliest, took the
        // slot again at once and held the short ones up for good.
        bool before(const Waiter& a, const Waiter& b) const {
            const bool manual_a = a.use == SlotUse::manual;
            const bool manual_b = b.use == SlotUse::manual;
            if (manual_a != manual_b) return manual_a;
            if (manual_a) return a.arrival < b.arrival;
            auto ia = last_end.find(a.monitor);
            auto ib = last_end.find(b.monitor);
            const bool ran_a = ia != last_end.end();
            const bool ran_b = ib != last_end.end();
            if (ran_a != ran_b) return !ran_a;
            if (ran_a && ia->second != ib->second) return ia->second < ib->second;
            return a.arrival < b.arrival;
        }
    };
    Locked<Slots> slots_;
};

// Ends a wait however it ends: a waiter that did not get its slot leaves the
// queue, and a slot handed to a wait that was abandoned goes back.
struct WaitEnd {
    std::shared_ptr<SlotState> state;
    std::shared_ptr<Waiter> waiter;
    bool settled = false;
    ~WaitEnd() {
        if (!settled && state->settle(waiter)) state->give_back(std::nullopt);
    }
};

class RankedSlots final : public RunSlots {
public:
    explicit RankedSlots(uint32_t permits) : state_(std::make_shared<SlotState>(permits)) {}

    boost::asio::awaitable<std::optional<RunPermit>> acquire(std::optional<Clock::duration> limit,
                                                             const std::string& monitor, SlotUse use) override {
        auto waiter = state_->take_or_queue(monitor, use);
        if (!waiter) co_return state_->permit(monitor);
        WaitEnd end{state_, waiter};
        if (!limit) {
            co_await waiter->bell.acquire(1);
        } else {
            co_await (waiter->bell.acquire(1) || Clock::sleep(*limit));
        }
        // A slot handed over just as the limit ran out is still this run's.
        end.settled = true;
        if (state_->settle(waiter)) co_return state_->permit(monitor);
        co_return std::nullopt;
    }

    uint32_t available() const override { return state_->available(); }

private:
    std::shared_ptr<SlotState> state_;
};

}  // namespace

std::shared_ptr<RunSlots> make_run_slots(uint32_t permits) { return std::make_shared<RankedSlots>(permits); }

}  // namespace mendrel::agent
