#include "agent/explore_command/paired_checkin.hpp"

#include "core/task.hpp"

#include "agent/api/backoff.hpp"
#include "agent/api/listener_calls.hpp"
#include "agent/api/sender.hpp"
#include "agent/cases/case_loop.hpp"
#include "core/clock.hpp"
#include "core/heavy_pool.hpp"
#include "core/log.hpp"
#include "core/off_runtime.hpp"
#include "core/version.hpp"
#include "platform/allocator.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;

StatusReport paired_status_report(const PairedCheckin& c) {
    StatusReport r;
    r.version = std::string(agent_version());
    r.message = c.cases->status_message();
    r.health = r.message ? Health::degraded : Health::healthy;
    r.browser = browser_engine_snapshot(*c.engines);
    if (c.desktop) {
        auto desktop = desktop_engine_snapshot(*c.engines);
        if (desktop.enabled) r.desktop = std::move(desktop);
    }
    r.results_dropped = 0;
    r.explore = ExploreStatus{c.sessions, c.desktop};
    r.test_api = 1;
    r.live = true;
    return r;
}

asio::awaitable<void> paired_checkin(PairedCheckin c) {
    ServerSender sender(capped_pace(kCheckinBackoffCap));
    for (;;) {
        StatusReport report = paired_status_report(c);
        auto answer = co_await post_checkin(sender, c.api, c.token, std::move(report));
        if (auto* error = std::get_if<ClientError>(&answer)) {
            if (co_await stop_requested()) co_return;
            log::warn(kPairedTarget, "checkin: {}", OwnText(error->text()));
        }
        else
            c.start->notify();
        // What sessions and bursts of answers freed goes back to the system
        // as the loop sleeps, as the service's check-in does (off the
        // runtime: the trim walks the heaps).
        co_await off_runtime(heavy_pool(), [] { platform::give_back_free_memory(); });
        co_await Clock::sleep(kPairedCheckinEvery);
    }
}

asio::awaitable<void> paired_cases_task(std::shared_ptr<CaseWorker> cases, std::shared_ptr<Notify> start) {
    co_await start->notified();
    co_await spawn_case_worker(std::move(cases));
}

}  // namespace mendrel::agent
