/*
 * Sleeps from tick to tick of a monitor's schedule and starts each run as a task of its own. The
 * schedule takes the busy mark and moves it into the run, which gives it back at its end. Ticks
 * and runs that come to nothing are noted as skipped in the shared state, and the next run that
 * gets through takes that count and reports it with its result.
 */
#include "agent/service/monitor_runs.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "runner/api/masking.hpp"
#include "agent/api/reports.hpp"
#include "agent/service/engine_runs.hpp"
#include "runner/api/run.hpp"
#include "core/log.hpp"
#include "core/task.hpp"

namespace mendrel::agent {

// With phase 200 and period 1000, a now of 150 gives 200, 200 gives 1200, and 2350 gives 200 +
// 1000 * (2 + 1) = 3200. The period must not be 0, as it divides.
uint64_t next_tick_ms(uint64_t now_ms, uint64_t phase_ms, uint64_t period_ms) {
    if (now_ms < phase_ms) return phase_ms;
    return phase_ms + period_ms * ((now_ms - phase_ms) / period_ms + 1);
}

boost::asio::awaitable<void> schedule_monitor(std::shared_ptr<const PreparedRun> run, std::string name,
                                              Clock::duration interval, std::shared_ptr<ServiceRunState> state) {
    const uint64_t period = period_ms(interval);
    const uint64_t phase = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(schedule_offset(name, state->instance_id(), interval))
            .count());
    auto executor = co_await boost::asio::this_coro::executor;
    for (;;) {
        const int64_t wall = Clock::unix_ms();
        // A clock before 1970 counts as 0, since a negative value would turn into a huge unsigned
        // one. The clock is read anew for each tick, so delays do not add up and missed ticks are
        // not made up for.
        const uint64_t now = wall < 0 ? 0 : static_cast<uint64_t>(wall);
        const uint64_t next = next_tick_ms(now, phase, period);
        co_await Clock::sleep(std::chrono::milliseconds(next - now));
        // Marked here and not in the spawned run, so the mark is already set when the next tick
        // looks, even if the run has not begun.
        auto busy = BusyClear::mark(state, name);
        if (!busy) {
            state->skip_run_notice(name);
            continue;
        }
        // The run outlives this schedule: a newer configuration ends the
        // schedule, not the run under way.
        boost::asio::co_spawn(executor, run_monitor(interval, run, state, std::move(*busy)), log_task_failure);
    }
}

namespace {

std::string message_of(const runner::MaskedResult& r) { return r->message.value_or(""); }

}  // namespace

boost::asio::awaitable<void> run_monitor(Clock::duration interval, std::shared_ptr<const PreparedRun> run,
                                         std::shared_ptr<ServiceRunState> state, BusyClear busy) {
    const std::string name = busy.name();
    const auto started = Clock::now();
    const bool desktop = run->is_desktop();
    std::optional<RunPermit> permit;
    if (!desktop) {
        permit = co_await state->run_slots()->acquire(interval, name, SlotUse::scheduled);
        if (!permit) {
            state->skip_run_notice(name);
            co_return;
        }
    }
    // Taken once the slot is held, so giving up above leaves the count untouched.
    const uint64_t skipped = state->take_skip_count(name);
    const auto spent = Clock::now() - started;
    // The slot wait counts against the interval: 5 s spent of 60 s leaves 55 s, and 70 s spent
    // leaves 0 instead of a negative limit.
    const auto left = spent >= interval ? Clock::duration::zero() : interval - spent;
    // Ends when this run is done, after its result is queued.
    auto live = register_monitor_live(*state, name, *run, runner::RunKind::monitor);
    auto options = monitor_run_options(*state, skipped, live ? live->state() : nullptr);

    std::optional<runner::MaskedResult> result;
    if (!desktop) {
        result = co_await run_on_browser(state->engines(), run, options);
    } else {
        RunHolder holder;
        holder.kind = RunKind::monitor;
        holder.name = name;
        result = co_await run_on_desktop(state->engines(), run, holder, left, options);
        if (!result) {
            // The desktop stayed busy: the count goes back, with this run.
            state->return_skip_count(name, skipped);
            state->skip_run_notice(name);
            co_return;
        }
    }
    // The count this run took goes with its result, an early error's too.
    result->set_skipped_since_last(skipped);
    if (permit) permit->release();
    // From here the next tick may start a run, even though this result is not queued yet.
    busy.release();

    // Logged before the push, which moves the result away.
    log::event(log::Level::info, kServiceTarget, "run finished",
               {log::own("monitor", name), log::text("test", TextMasker::of_result((*result)->test)),
                log::word("result", word((*result)->result)), log::display("duration_ms", (*result)->duration_ms),
                log::text("message", TextMasker::of_result(message_of(*result)))});
    state->results()->push(std::move(*result));
    live.reset();
}

}  // namespace mendrel::agent
