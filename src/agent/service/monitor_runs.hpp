#pragma once
// Each applied monitor's schedule, at a fixed phase of its interval, and
// its runs.

#include <cstdint>
#include <memory>
#include <string>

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

// One run; the busy flag is set by the caller and cleared here, also when
// the run is abandoned.
boost::asio::awaitable<void> run_monitor(Clock::duration interval, std::shared_ptr<const PreparedRun> run,
                                         std::shared_ptr<ServiceRunState> state, std::string name,
                                         std::shared_ptr<std::atomic<bool>> busy);

// The room-to-run and engine part shared with manual runs: the result, or
// none when no room came in time (the caller decides what that means).
struct BusyClear {
    std::shared_ptr<std::atomic<bool>> flag;
    ~BusyClear() {
        if (flag) flag->store(false);
    }
};

}  // namespace mendrel::agent
