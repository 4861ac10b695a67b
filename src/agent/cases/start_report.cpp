#include "agent/cases/start_report.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "agent/api/listener_calls.hpp"
#include "agent/api/backoff.hpp"
#include "agent/api/sender.hpp"
#include "agent/run/wait_cancelled.hpp"
#include "core/log.hpp"

namespace mendrel::agent {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

asio::awaitable<bool> report_case_started(std::shared_ptr<CaseWorker> worker, const DispatchedCase& dispatched,
                                          std::shared_ptr<runner::CancelSignal> cancel) {
    CaseWorker& w = *worker;
    ServerSender sender(capped_pace(kStartReportCap));
    for (;;) {
        CasePollRequest request;
        request.capacity = CaseCapacity{0, false};
        request.held.push_back(HeldCase{dispatched.case_id, dispatched.attempt, true, std::nullopt});
        // The operators flatten the call's own alternatives: the answer, the
        // error, or the cancellation.
        auto answer = co_await (poll_cases(sender, w.api, w.token, std::move(request)) || wait_cancelled(*cancel));
        if (answer.index() == 2) co_return false;
        if (auto* poll = std::get_if<0>(&answer)) {
            // A report offers no capacity: cases the server lists with its
            // answer are not this runner's to run, and are left unclaimed.
            for (const auto& id : poll->cancel)
                if (id == dispatched.case_id) co_return false;
            co_return w.with_running([&](std::map<Uuid, RunningCase>& running) {
                auto it = running.find(dispatched.case_id);
                if (it == running.end() || it->second.attempt != dispatched.attempt ||
                    it->second.cancel->is_cancelled() || it->second.cancel != cancel)
                    return false;
                it->second.started = true;
                return true;
            });
        }
        const auto& error = std::get<1>(answer);
        log::event(log::Level::warn, "mendrel_agent::cases",
                   OwnText(fmt::format("reporting the case as started: {}", error.text())),
                   {log::id("case", dispatched.case_id)});
        // The sender's pause: the Retry-After, bounded, else the back-off.
        auto waited = co_await (Clock::sleep(sender.pause()) || wait_cancelled(*cancel));
        if (waited.index() == 1) co_return false;
    }
}

}  // namespace mendrel::agent
