#pragma once
// The runner service: identity, the long-lived tasks (the result upload, the
// case worker, the exploration poll), the configuration in force and the
// check-in cycle. The pieces that other parts of the agent bring (the
// exploration poll, the desktop's notice) come in as hooks; without one the
// service goes on without that piece.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/api/reports.hpp"
#include "agent/config.hpp"
#include "agent/service/manual_run.hpp"
#include "agent/service/run_state.hpp"
#include "core/channel.hpp"

namespace mendrel::agent {

struct ServiceHooks {
    // The run engines; none: built from the configuration.
    std::shared_ptr<Engines> engines;
    // Open exploration sessions and the session limit.
    std::function<SlotLoad()> explore_sessions;
    // The exploration poll, given the manual-run handler and the live
    // relay (it sends the relay's views with each poll and hands the
    // answer's watch list to it); runs until the service ends.
    std::function<boost::asio::awaitable<void>(ManualRunHandler, std::shared_ptr<LiveRelay>)> explore_poll;
    // The desktop's notice while the server drains the runner.
    std::function<void(std::optional<std::string>)> drained_notice;
    // Moves on at every session change of the system; wakes the check-in.
    Watch<uint64_t> session_change{0};
    // Tests read the service's shared record through this.
    std::function<void(std::shared_ptr<ServiceRunState>)> started_for_testing;
};

// The run engines of the configuration: the shared browser, and the
// desktop of `desktop_user` (unavailable when it is not set).
std::shared_ptr<Engines> build_engines(const RunConfig& config);

// Ends only by an error building the HTTP client; otherwise runs until its
// caller drops it.
boost::asio::awaitable<void> run_service(RunConfig config, ServiceHooks hooks);

// The runner-token prefix an identity handed in through the environment
// must carry.
inline constexpr std::string_view kRunnerTokenPrefix = "mdr_";

// The host's name and its machine architecture, as the enrollment reports
// them.
std::string host_name();
std::string machine_arch();

// next_checkin_s as a wait: 0 counts as 1, at most an hour.
Clock::duration checkin_wait(uint64_t next_checkin_s);

// The texts of a drained state.
std::string drained_description(const Drained& drained);
std::string drained_notice_text(const Drained& drained);
bool same_drained(const std::optional<Drained>& a, const std::optional<Drained>& b);

}  // namespace mendrel::agent
