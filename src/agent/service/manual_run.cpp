/*
 * Runs one applied monitor on request and answers with its result. A request passes the busy mark,
 * then a run slot or the desktop, then the engine; a gate that stays shut ends it with a refusal
 * and nothing is posted. After the run the gates are opened again before the result is posted, and
 * a failed post moves the result to the shared queue.
 */
#include "agent/service/manual_run.hpp"

#include <fmt/format.h>

#include "agent/api/backoff.hpp"
#include "agent/api/listener_calls.hpp"
#include "agent/service/engine_runs.hpp"
#include "runner/api/run.hpp"
#include "runner/api/masking.hpp"
#include "agent/service/monitor_runs.hpp"
#include "core/log.hpp"

namespace mendrel::agent {

namespace {

// Taking the busy mark does not wait, so a waiting run asks again at this pace and may notice a
// freed monitor up to 250 ms late.
constexpr auto kBusyPoll = std::chrono::milliseconds(250);

MaskedAnswer refusal(std::string text) { return MaskedAnswer::error(OwnText(std::move(text))); }

// One entry for each receipt, in order, accepted ones included: a receipt without a reason
// followed by one with a reason gives "[None, Some(...)]", and no receipts give "[]".
std::string reasons_text(const ResultsResponse& answer) {
    std::string out = "[";
    for (size_t i = 0; i < answer.items.size(); ++i) {
        if (i) out += ", ";
        const auto& reason = answer.items[i].reason;
        out += reason ? fmt::format("Some({})", receipt_reason_debug(*reason)) : std::string("None");
    }
    return out + "]";
}

// A place among the waiting runs, given back however the wait ends.
class WaitPlace {
public:
    WaitPlace(std::shared_ptr<ManualRunWaits> waits, std::string name) : waits_(std::move(waits)), name_(std::move(name)) {}
    // A copy would leave twice, and the second time could free the place of a later waiter.
    WaitPlace(const WaitPlace&) = delete;
    WaitPlace& operator=(const WaitPlace&) = delete;
    ~WaitPlace() {
        if (waits_) waits_->leave(name_);
    }

private:
    std::shared_ptr<ManualRunWaits> waits_;
    std::string name_;
};

}  // namespace

// The test and the insert are one step under the same access, so of two requests arriving together
// just one gets the place.
bool ManualRunWaits::enter(const std::string& name) {
    return waiting_.with([&](std::set<std::string>& waiting) { return waiting.insert(name).second; });
}

void ManualRunWaits::leave(const std::string& name) {
    waiting_.with([&](std::set<std::string>& waiting) { waiting.erase(name); });
}

boost::asio::awaitable<MaskedAnswer> handle_manual_run(std::shared_ptr<ServerSender> sender, ApiClient api,
                                                     std::string token,
                                                     std::shared_ptr<ServiceRunState> state, ExploreRequest request,
                                                     std::shared_ptr<ManualRunWaits> waits) {
    // Stays empty when the body is no object or has no string under "monitor"; the lookup below
    // then decides, as for any other name.
    std::string name;
    if (request.body.is_object()) {
        auto it = request.body.find("monitor");
        if (it != request.body.end() && it->is_string()) name = it->get<std::string>();
    }
    std::optional<AppliedMonitor> monitor = state->monitor(name);
    if (!monitor) co_return refusal(fmt::format("{} is not in this runner's applied config", name));

    const auto& run = monitor->run;
    const auto interval = monitor->interval;
    // Bounds the wait for the busy mark alone. The slot or the desktop below gets a fresh
    // interval, so with an interval of 60 s a request can wait about 120 s before its run starts.
    const auto deadline = Clock::now() + interval;
    // The mark is this run's from when it is taken: cleared when the run
    // ends, and also when the handler is abandoned half-way.
    std::optional<BusyClear> busy = BusyClear::mark(state, name);
    if (!busy) {
        // One manual run of a monitor waits at a time: the next is refused
        // at once, as it would be once the interval had passed.
        if (waits && !waits->enter(name)) co_return refusal(fmt::format("a run of {} is still in progress", name));
        // Made only after enter succeeded, so a refused request does not remove the waiter's
        // entry. It ends with this block: once the mark is taken, another request may wait for
        // this run.
        WaitPlace place(waits, name);
        while (!busy) {
            if (Clock::now() > deadline) co_return refusal(fmt::format("a run of {} is still in progress", name));
            co_await Clock::sleep(kBusyPoll);
            busy = BusyClear::mark(state, name);
        }
    }

    // A desktop run takes no slot; the desktop itself is its gate.
    std::optional<RunPermit> permit;
    if (!run->is_desktop()) {
        permit = co_await state->run_slots()->acquire(interval, name, SlotUse::manual);
        if (!permit) co_return refusal("no free run slot (concurrency) within the monitor's interval");
    }
    auto live = register_monitor_live(*state, name, *run, runner::RunKind::manual);
    // The 0 is the skipped count: a manual run does not take the monitor's count, which stays for
    // the next scheduled run.
    auto options = monitor_run_options(*state, 0, live ? live->state() : nullptr);

    std::optional<runner::MaskedResult> result;
    if (!run->is_desktop()) {
        result = co_await run_on_browser(state->engines(), run, options);
    } else {
        RunHolder holder;
        holder.kind = RunKind::manual;
        holder.name = name;
        result = co_await run_on_desktop(state->engines(), run, holder, interval, options);
    }
    // The run's end: its live registration, its slot, its busy mark.
    live.reset();
    // Given back before the post, so a slow server holds up neither the slot nor the monitor's
    // next run.
    if (permit) permit->release();
    busy->release();

    if (!result) {
        // Read after the wait has ended, so the desktop may be free by now; the refusal then names
        // no holder.
        auto holder = desktop_holder(*state->engines());
        co_return refusal(fmt::format("the desktop of this runner stayed busy{}",
                                      holder ? fmt::format(" ({})", holder_text(*holder)) : ""));
    }
    // Must precede the answer and the post, which are both made from the result as filed here.
    result->file_under_request(request.id);
    log::event(log::Level::info, kServiceTarget, "manual run finished",
               {log::own("monitor", name), log::text("test", TextMasker::of_result((*result)->test)),
                log::word("result", debug_form((*result)->result)), log::display("duration_ms", (*result)->duration_ms)});
    // Built before the post, because a failed post moves the result away. The answer is the same
    // whether or not the post succeeds.
    MaskedAnswer answer = MaskedAnswer::of_manual_run(*result);

    std::vector<const runner::MaskedResult*> batch;
    // The batch points into `result`, which must stay in place until the post is done.
    batch.push_back(&*result);
    auto posted = co_await post_results(*sender, api, token, batch);
    if (auto* error = std::get_if<ClientError>(&posted)) {
        log::event(log::Level::warn, kServiceTarget, OwnText(fmt::format("posting the manual run: {}; queued", error->text())));
        state->results()->push(std::move(*result));
    } else {
        const auto& receipts = std::get<ResultsResponse>(posted);
        for (const auto& r : receipts.items) {
            if (r.status != ReceiptStatus::rejected) continue;
            log::event(log::Level::warn, kServiceTarget, "manual run result rejected",
                       {log::word("items", reasons_text(receipts))});
            // The one warning already lists the reasons of all receipts, so the first rejection is
            // enough. A rejected result is not queued again.
            break;
        }
    }
    co_return answer;
}

ManualRunHandler manual_run_handler(ApiClient api, std::string token, std::shared_ptr<ServiceRunState> state) {
    // One sender for every manual run's post: each posts once, and a
    // failed post goes to the queue, whose own sender retries it.
    auto sender = std::make_shared<ServerSender>(capped_pace(kUploadBackoffCap));
    auto waits = std::make_shared<ManualRunWaits>();
    return [api = std::move(api), token = std::move(token), state = std::move(state), sender = std::move(sender),
            waits = std::move(waits)](ExploreRequest request) {
        // The sender and the waits are shared by all calls, which is what makes the limit of one
        // waiter hold between requests. The coroutine gets its own copies of the pointers, so it
        // does not depend on this handler staying alive.
        return handle_manual_run(sender, api, token, state, std::move(request), waits);
    };
}

}  // namespace mendrel::agent
