#pragma once
// Each applied monitor's schedule, at a fixed phase of its interval, and
// its runs.

#include <cstdint>
#include <memory>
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

// One run; the monitor is marked busy by the caller and cleared here, also
// when the run is abandoned.
boost::asio::awaitable<void> run_monitor(Clock::duration interval, std::shared_ptr<const PreparedRun> run,
                                         std::shared_ptr<ServiceRunState> state, std::string name);

// Holds a monitor's busy mark for its run (a monitor or manual one): clears
// it when the run ends, also when the run is abandoned half-way.
class BusyClear {
public:
    BusyClear(std::shared_ptr<ServiceRunState> state, std::string name)
        : state_(std::move(state)), name_(std::move(name)) {}
    BusyClear(const BusyClear&) = delete;
    BusyClear& operator=(const BusyClear&) = delete;
    ~BusyClear() { release(); }
    // The run is over: the monitor may run again from now.
    void release() {
        if (auto state = std::exchange(state_, nullptr)) state->clear_monitor_busy(name_);
    }

private:
    std::shared_ptr<ServiceRunState> state_;
    std::string name_;
};

}  // namespace mendrel::agent
