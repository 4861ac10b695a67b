#include "runner/vocabulary/control/run_control.hpp"

#include <algorithm>
#include <charconv>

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

RunControl::RunControl(Duration budget) : phase_deadline_(deadline_after(budget)), phase_budget_(budget) {}

RunControl::Instant RunControl::deadline() const {
    std::lock_guard lock(phase_mutex_);
    return phase_deadline_;
}

RunControl::Instant RunControl::end_bound() const {
    const Instant bound = saturating_after(deadline(), kRunOverrun);
    std::lock_guard lock(phase_mutex_);
    return abort_bound_ ? std::min(bound, *abort_bound_) : bound;
}

RunControl::Instant RunControl::wait_bound() const {
    return saturating_after(end_bound(), -Duration(kEndReserve));
}

RunControl::Instant RunControl::bounded(Duration limit) const {
    return std::min(saturating_after(Clock::now(), limit), wait_bound());
}

std::string RunControl::timeout_text() const {
    Duration budget;
    {
        std::lock_guard lock(phase_mutex_);
        budget = phase_budget_;
    }
    const char* phase = in_cleanup_.load() ? "the cleanup" : "the run";
    return "timeout: " + std::string(phase) + " did not finish within " + seconds_text(budget) + "s";
}

bool RunControl::check_deadline() {
    if (stop_requested()) return true;
    if (Clock::now() < deadline()) return false;
    timeout_error(std::nullopt);
    return true;
}

bool RunControl::record_failure(RunFailure failure) {
    std::lock_guard lock(failure_mutex_);
    stop_requested_.store(true);
    if (failure_) return false;
    failure_ = std::move(failure);
    return true;
}

void RunControl::fail(const std::string& message) {
    std::lock_guard lock(failure_mutex_);
    if (in_cleanup_.load()) return;
    stop_requested_.store(true);
    if (!failure_) failure_ = RunFailure{message, std::nullopt, false, RunOutcome::Error};
}

std::shared_ptr<CancelSignal> RunControl::mark_phase_aborted() {
    std::lock_guard lock(phase_mutex_);
    // Counted from the phase's own end bound as well as from now: an abort
    // that comes late (after a question to the browser that used what was
    // left) adds nothing to the run's end.
    if (!abort_bound_)
        abort_bound_ = std::min(saturating_after(Clock::now(), Duration(kAbortOverrun)),
                                saturating_after(phase_deadline_, Duration(kRunOverrun)));
    phase_aborted_.store(true);
    return phase_stop_;
}

void RunControl::abort(const std::string& message, CleanupOnAbort cleanup) {
    std::shared_ptr<CancelSignal> phase;
    {
        std::lock_guard lock(failure_mutex_);
        stop_requested_.store(true);
        if (!failure_) failure_ = RunFailure{message, std::nullopt, false, RunOutcome::Error};
        if (!aborted_->is_cancelled()) cleanup_on_abort_.store(cleanup);
        aborted_->cancel(message);
        phase = mark_phase_aborted();
    }
    phase->cancel(message);
}

void RunControl::abort_main_phase(const std::string& message) {
    std::shared_ptr<CancelSignal> phase;
    {
        // Under the failure lock, as the main phase's end: a cancel comes
        // wholly before it or finds the cleanup begun, which it leaves to
        // finish.
        std::lock_guard lock(failure_mutex_);
        if (in_cleanup_.load()) return;
        stop_requested_.store(true);
        if (!failure_) failure_ = RunFailure{message, std::nullopt, false, RunOutcome::Error};
        phase = mark_phase_aborted();
    }
    // The main phase's own waits wake, even once the cleanup has begun.
    phase->cancel(message);
}

namespace {

boost::asio::awaitable<void> wait_cancelled(std::shared_ptr<CancelSignal> signal) { co_await signal->wait(); }

}  // namespace

boost::asio::awaitable<void> RunControl::wait_aborted() const {
    std::shared_ptr<CancelSignal> phase;
    {
        std::lock_guard lock(phase_mutex_);
        phase = phase_stop_;
    }
    return wait_cancelled(std::move(phase));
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
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

std::optional<RunFailure> RunControl::take_failure() {
    std::lock_guard lock(failure_mutex_);
    in_cleanup_.store(true);
    stop_requested_.store(true);
    auto out = std::move(failure_);
    failure_.reset();
    return out;
}

void RunControl::set_failure(RunFailure failure) {
    std::lock_guard lock(failure_mutex_);
    failure_ = std::move(failure);
}

void RunControl::start_phase(Duration budget) {
    std::lock_guard failure_lock(failure_mutex_);
    std::lock_guard phase_lock(phase_mutex_);
    phase_deadline_ = deadline_after(budget);
    phase_budget_ = budget;
    failure_.reset();
    stop_requested_.store(false);
    // An aborted run stays aborted in its next phase, for the same reason;
    // a main phase aborted alone leaves the next one its own bounds.
    if (aborted_->is_cancelled()) {
        failure_ = RunFailure{aborted_->reason(), std::nullopt, false, RunOutcome::Error};
        stop_requested_.store(true);
        return;
    }
    abort_bound_.reset();
    if (phase_aborted_.load()) {
        phase_stop_ = std::make_shared<CancelSignal>();
        phase_aborted_.store(false);
    }
}

void RunControl::reset_for_exploration(Duration budget) {
    {
        std::lock_guard lock(phase_mutex_);
        phase_deadline_ = deadline_after(budget);
        phase_budget_ = budget;
    }
    {
        std::lock_guard lock(failure_mutex_);
        failure_.reset();
        in_cleanup_.store(false);
        stop_requested_.store(false);
    }
    blocked_hosts_.clear();
}

void RunControl::failure_for_step(std::optional<uint32_t> line) {
    if (!line) return;
    auto current = failure();
    if (!current || current->line) return;
    current->line = line;
    set_failure(std::move(*current));
}

void BlockedHosts::add(const std::string& host) {
    std::lock_guard lock(mutex_);
    if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) hosts_.push_back(host);
}

std::vector<std::string> BlockedHosts::list() const {
    std::lock_guard lock(mutex_);
    return hosts_;
}

void BlockedHosts::clear() {
    std::lock_guard lock(mutex_);
    hosts_.clear();
}

void CancelSignal::cancel(std::string reason, CancelReach reach) {
    std::vector<std::shared_ptr<detail::QueueState<bool>>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (flag_.load()) return;
        reason_ = std::move(reason);
        reach_ = reach;
        flag_.store(true);
        waiters.swap(waiters_);
    }
    for (auto& w : waiters) w->push(true);
}

std::string CancelSignal::reason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

CancelReach CancelSignal::reach() const {
    std::lock_guard lock(mutex_);
    return reach_;
}

boost::asio::awaitable<void> CancelSignal::wait() {
    auto queue = std::make_shared<detail::QueueState<bool>>();
    {
        std::lock_guard lock(mutex_);
        if (flag_.load()) co_return;
        waiters_.push_back(queue);
    }
    // A wait given up (a race lost) takes its queue out again, so that a
    // run's many short waits leave nothing behind.
    struct Leave {
        CancelSignal& signal;
        const std::shared_ptr<detail::QueueState<bool>>& queue;
        ~Leave() {
            std::lock_guard lock(signal.mutex_);
            std::erase(signal.waiters_, queue);
        }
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
