#pragma once
// The paired runner's two helper tasks: a check-in every minute that says
// what the runner offers, and the case worker, which starts only once a
// check-in has succeeded.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/api/api_client.hpp"
#include "agent/api/reports.hpp"
#include "agent/cases/case_worker.hpp"
#include "agent/run_engines/engines.hpp"
#include "core/channel.hpp"

namespace mendrel::agent {

inline constexpr std::string_view kPairedTarget = "mendrel_agent::paired";
inline constexpr std::chrono::seconds kPairedCheckinEvery{60};

struct PairedCheckin {
    ApiClient api;
    std::string token;
    std::shared_ptr<Engines> engines;
    std::shared_ptr<CaseWorker> cases;
    // Given after every successful check-in; holds at most one.
    std::shared_ptr<Notify> start;
    uint32_t sessions = 1;
    bool desktop = false;
};

// The report of this moment.
StatusReport paired_status_report(const PairedCheckin& checkin);

// Checks in now, then 60 s after the end of every cycle; never ends on its
// own. A failure is logged and waited out like a success.
boost::asio::awaitable<void> paired_checkin(PairedCheckin checkin);

// Waits for the first successful check-in, then runs the case worker.
boost::asio::awaitable<void> paired_cases_task(std::shared_ptr<CaseWorker> cases, std::shared_ptr<Notify> start);

}  // namespace mendrel::agent
