#include "runner/vocabulary/control/run_control.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/channel.hpp"

namespace mendrel::runner {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Seconds in the shortest decimal form that reads back the same (30, 1.5).
std::string seconds_text(Clock::duration d) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    double secs = double(ns / 1'000'000'000) + double(ns % 1'000'000'000) / 1e9;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, secs);
    return std::string(buf, res.ptr);
}

}  // namespace

Clock::time_point saturating_after(Clock::time_point at, uint64_t ms) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const auto room = Clock::time_point::max() - at;
    if (room.count() < 0) return at;
    if (ms > static_cast<uint64_t>(duration_cast<milliseconds>(room).count())) return Clock::time_point::max();
    return at + milliseconds(static_cast<int64_t>(ms));
}

Clock::time_point saturating_after(Clock::time_point at, Clock::duration d) {
    // Measured from the clock's ends by `d`, which cannot overflow; measured
    // from `at`, it could.
    if (d.count() >= 0) return at > Clock::time_point::max() - d ? Clock::time_point::max() : at + d;
    return at < Clock::time_point::min() - d ? Clock::time_point::min() : at + d;
}

Clock::time_point deadline_after(Clock::duration budget) { return saturating_after(Clock::now(), budget); }

RunControl::RunControl(Duration budget) {
    state_.with([&](State& s) {
        s.phase_deadline = deadline_after(budget);
        s.phase_budget = budget;
    });
}

RunControl::Instant RunControl::deadline() const {
    return state_.with([](const State& s) { return s.phase_deadline; });
}

RunControl::Instant RunControl::end_bound() const {
    return state_.with([](const State& s) {
        const Instant bound = saturating_after(s.phase_deadline, kRunOverrun);
        return s.abort_bound ? std::min(bound, *s.abort_bound) : bound;
    });
}

RunControl::Instant RunControl::wait_bound() const {
    return saturating_after(end_bound(), -Duration(kEndReserve));
}

RunControl::Instant RunControl::bounded(Duration limit) const {
    return std::min(saturating_after(Clock::now(), limit), wait_bound());
}

std::string RunControl::timeout_text() const {
    // The phase's budget and whether it is the cleanup, seen together.
    const auto [budget, in_cleanup] =
        state_.with([](const State& s) { return std::pair{s.phase_budget, s.in_cleanup}; });
    const char* phase = in_cleanup ? "the cleanup" : "the run";
    return "timeout: " + std::string(phase) + " did not finish within " + seconds_text(budget) + "s";
}

bool RunControl::check_deadline() {
    const Instant now = Clock::now();
    enum class Seen { go_on, stop, late };
    const Seen seen = state_.with([&](const State& s) {
        if (s.stop_requested || s.phase_aborted) return Seen::stop;
        return now < s.phase_deadline ? Seen::go_on : Seen::late;
    });
    if (seen == Seen::go_on) return false;
    if (seen == Seen::late) timeout_error(std::nullopt);
    return true;
}

bool RunControl::record_failure(RunFailure failure) {
    return state_.with([&](State& s) {
        s.stop_requested = true;
        if (s.failure) return false;
        s.failure = std::move(failure);
        return true;
    });
}

void RunControl::fail(const std::string& message) {
    state_.with([&](State& s) {
        if (s.in_cleanup) return;
        s.stop_requested = true;
        if (!s.failure) s.failure = RunFailure{message, std::nullopt, false, RunOutcome::Error};
    });
}

std::shared_ptr<CancelSignal> RunControl::mark_phase_aborted(State& s) {
    // Counted from the phase's own end bound as well as from now: an abort
    // that comes late (after a question to the browser that used what was
    // left) adds nothing to the run's end.
    if (!s.abort_bound)
        s.abort_bound = std::min(saturating_after(Clock::now(), Duration(kAbortOverrun)),
                                 saturating_after(s.phase_deadline, Duration(kRunOverrun)));
    s.phase_aborted = true;
    return s.phase_stop;
}

void RunControl::abort(const std::string& message, CleanupOnAbort cleanup) {
    std::shared_ptr<CancelSignal> phase;
    std::string run_reason;
    state_.with([&](State& s) {
        s.stop_requested = true;
        if (!s.failure) s.failure = RunFailure{message, std::nullopt, false, RunOutcome::Error};
        // The first abort's message and choice stay.
        if (!s.run_abort) {
            s.run_abort = message;
            s.cleanup_on_abort = cleanup;
        }
        run_reason = *s.run_abort;
        phase = mark_phase_aborted(s);
    });
    // The waits wake once everything they read afterwards is in place.
    aborted_->cancel(std::move(run_reason));
    phase->cancel(message);
}

void RunControl::abort_main_phase(const std::string& message) {
    // Under the state's lock, as the main phase's end: a cancel comes wholly
    // before it or finds the cleanup begun, which it leaves to finish.
    std::shared_ptr<CancelSignal> phase = state_.with([&](State& s) -> std::shared_ptr<CancelSignal> {
        if (s.in_cleanup) return nullptr;
        s.stop_requested = true;
        if (!s.failure) s.failure = RunFailure{message, std::nullopt, false, RunOutcome::Error};
        return mark_phase_aborted(s);
    });
    // The main phase's own waits wake, even once the cleanup has begun.
    if (phase) phase->cancel(message);
}

namespace {

boost::asio::awaitable<void> wait_cancelled(std::shared_ptr<CancelSignal> signal) { co_await signal->wait(); }

}  // namespace

boost::asio::awaitable<void> RunControl::wait_aborted() const {
    return wait_cancelled(state_.with([](const State& s) { return s.phase_stop; }));
}

boost::asio::awaitable<void> RunControl::wait_run_aborted() const { return wait_cancelled(aborted_); }

boost::asio::awaitable<void> RunControl::sleep_until(Instant until) const {
    if (aborted()) co_return;
    co_await (Clock::sleep_until(until) || wait_aborted());
}

bool RunControl::timeout_error(std::optional<uint32_t> line) {
    return record_failure(RunFailure{timeout_text(), line, false, RunOutcome::Failed});
}

std::optional<RunFailure> RunControl::failure() const {
    return state_.with([](const State& s) { return s.failure; });
}

std::optional<RunFailure> RunControl::take_failure() {
    return state_.with([](State& s) {
        s.in_cleanup = true;
        s.stop_requested = true;
        return std::exchange(s.failure, std::nullopt);
    });
}

void RunControl::set_failure(RunFailure failure) {
    state_.with([&](State& s) { s.failure = std::move(failure); });
}

void RunControl::start_phase(Duration budget) {
    state_.with([&](State& s) {
        s.phase_deadline = deadline_after(budget);
        s.phase_budget = budget;
        s.failure.reset();
        s.stop_requested = false;
        // An aborted run stays aborted in its next phase, for the same
        // reason; a main phase aborted alone leaves the next one its own
        // bounds.
        if (s.run_abort) {
            s.failure = RunFailure{*s.run_abort, std::nullopt, false, RunOutcome::Error};
            s.stop_requested = true;
            return;
        }
        s.abort_bound.reset();
        if (s.phase_aborted) {
            s.phase_stop = std::make_shared<CancelSignal>();
            s.phase_aborted = false;
        }
    });
}

void RunControl::reset_for_exploration(Duration budget) {
    state_.with([&](State& s) {
        s.phase_deadline = deadline_after(budget);
        s.phase_budget = budget;
        s.failure.reset();
        s.in_cleanup = false;
        s.stop_requested = false;
    });
    blocked_hosts_.clear();
}

void RunControl::failure_for_step(std::optional<uint32_t> line) {
    if (!line) return;
    state_.with([&](State& s) {
        if (s.failure && !s.failure->line) s.failure->line = line;
    });
}

void BlockedHosts::add(const std::string& host) {
    hosts_.with([&](std::vector<std::string>& hosts) {
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    });
}

std::vector<std::string> BlockedHosts::list() const { return hosts_.get(); }

void BlockedHosts::clear() {
    hosts_.with([](std::vector<std::string>& hosts) { hosts.clear(); });
}

void CancelSignal::cancel(std::string reason, CancelReach reach) {
    std::vector<Waiter> waiters = state_.with([&](State& s) {
        std::vector<Waiter> out;
        if (s.cancelled) return out;
        s.reason = std::move(reason);
        s.reach = reach;
        s.cancelled = true;
        out.swap(s.waiters);
        return out;
    });
    for (auto& w : waiters) w->push(true);
}

bool CancelSignal::is_cancelled() const {
    return state_.with([](const State& s) { return s.cancelled; });
}

std::string CancelSignal::reason() const {
    return state_.with([](const State& s) { return s.reason; });
}

CancelReach CancelSignal::reach() const {
    return state_.with([](const State& s) { return s.reach; });
}

void CancelSignal::leave(const Waiter& queue) {
    state_.with([&](State& s) { std::erase(s.waiters, queue); });
}

boost::asio::awaitable<void> CancelSignal::wait() {
    auto queue = std::make_shared<detail::QueueState<bool>>();
    const bool waiting = state_.with([&](State& s) {
        if (s.cancelled) return false;
        s.waiters.push_back(queue);
        return true;
    });
    if (!waiting) co_return;
    // A wait given up (a race lost) takes its queue out again, so that a
    // run's many short waits leave nothing behind.
    struct Leave {
        CancelSignal& signal;
        const Waiter& queue;
        ~Leave() { signal.leave(queue); }
    } leave{*this, queue};
    co_await mendrel::detail::receive_from(queue);
}

boost::asio::awaitable<void> watch_cancellation(std::shared_ptr<CancelSignal> signal,
                                                std::shared_ptr<RunControl> control) {
    co_await signal->wait();
    if (signal->reach() == CancelReach::whole_run) control->abort(signal->reason());
    else control->abort_main_phase(signal->reason());
}

}  // namespace mendrel::runner
