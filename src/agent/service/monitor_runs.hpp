#pragma once
// Each applied monitor's schedule, at a fixed phase of its interval, and
// its runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "agent/service/run_state.hpp"

namespace mendrel::agent {

// The first tick strictly after `now_ms` (wall-clock milliseconds), for a
// schedule at `phase_ms` within each `period_ms`.
uint64_t next_tick_ms(uint64_t now_ms, uint64_t phase_ms, uint64_t period_ms);

// Runs until aborted; each tick starts one run unless the monitor's last
// run is still going.
boost::asio::awaitable<void> schedule_monitor(std::shared_ptr<const PreparedRun> run, std::string name,
                                              Clock::duration interval, std::shared_ptr<ServiceRunState> state);

// Holds a monitor's busy mark for its run (a monitor or manual one): made
// where the mark is taken and moved along with the run, it clears the mark
// when the run ends, also when the run is abandoned half-way or never
// starts.
class BusyClear {
public:
    // Marks the monitor busy and gives the mark's holder; none when a run of
    // it is already under way.
    static std::optional<BusyClear> mark(std::shared_ptr<ServiceRunState> state, std::string name) {
        if (!state->mark_monitor_busy(name)) return std::nullopt;
        return BusyClear(std::move(state), std::move(name));
    }
    BusyClear(BusyClear&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)), name_(std::move(other.name_)) {}
    BusyClear& operator=(BusyClear&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::exchange(other.state_, nullptr);
            name_ = std::move(other.name_);
        }
        return *this;
    }
    ~BusyClear() { release(); }
    // The run is over: the monitor may run again from now.
    void release() {
        if (auto state = std::exchange(state_, nullptr)) state->clear_monitor_busy(name_);
    }
    const std::string& name() const { return name_; }

private:
    BusyClear(std::shared_ptr<ServiceRunState> state, std::string name)
        : state_(std::move(state)), name_(std::move(name)) {}

    std::shared_ptr<ServiceRunState> state_;
    std::string name_;
};

// One run of the monitor `busy` holds the mark of; the mark is cleared when
// the run is over or abandoned.
boost::asio::awaitable<void> run_monitor(Clock::duration interval, std::shared_ptr<const PreparedRun> run,
                                         std::shared_ptr<ServiceRunState> state, BusyClear busy);

}  // namespace mendrel::agent
