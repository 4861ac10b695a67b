#pragma once
// What everything taking part in one run shares: whether the run must stop,
// which failure ends it (the first one wins), and when the current phase
// (the main run, then the cleanup) runs out of time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/channel.hpp"
#include "core/clock.hpp"
#include "core/locked.hpp"

namespace mendrel::runner {

enum class RunOutcome : uint8_t { Passed = 0, Failed = 1, Error = 2 };

// What a run may still spend once its phase deadline has passed: closing the
// open step with its evidence, the end of the engine and the teardown share
// it, so a run ends within its timeout plus this whatever the page or the
// browser do.
inline constexpr std::chrono::milliseconds kRunOverrun{1500};

// What the run's end keeps for itself out of the overrun: the run's waits
// (the open step's evidence, the script engine's end) stop this long before
// the end bound, so that the question to a browser that may have stopped, at
// its shortest, and the session's close still come before it, whatever the
// page kept those waits busy with.
inline constexpr std::chrono::milliseconds kEndReserve{250};

// What an aborted run may still spend from its abort: its open step closed,
// its session ended. Nothing of the run waits past it.
inline constexpr std::chrono::milliseconds kAbortOverrun{500};

struct RunFailure {
    std::string message;
    std::optional<uint32_t> line;
    bool stopped = false;
    RunOutcome outcome = RunOutcome::Error;

    bool operator==(const RunFailure&) const = default;
};

// Hosts the guard proxy refused, each once, in the order first refused.
class BlockedHosts {
public:
    void add(const std::string& host);
    std::vector<std::string> list() const;
    void clear();

private:
    Locked<std::vector<std::string>> hosts_;
};

// How far a cancellation reaches: the run's main phase (the service's
// cancel: the run stops where it stands and its cleanup still runs), or
// the whole run, its cleanup included (a local stop signal).
enum class CancelReach : uint8_t { main_phase, whole_run };

// A run's cancellation flag; cancelling wakes every waiter.
class CancelSignal {
public:
    // `reason` is the failure the run ends with: "cancelled" for a run the
    // service called off, "interrupted" for one a signal stopped.
    void cancel(std::string reason = "cancelled", CancelReach reach = CancelReach::main_phase);
    bool is_cancelled() const;
    std::string reason() const;
    CancelReach reach() const;
    // Returns once the signal is cancelled (at once if it already is).
    boost::asio::awaitable<void> wait();

private:
    using Waiter = std::shared_ptr<detail::QueueState<bool>>;
    // Takes a wait given up out of the list.
    void leave(const Waiter& queue);

    struct State {
        bool cancelled = false;
        std::string reason;
        CancelReach reach = CancelReach::main_phase;
        // One wake-up queue per task waiting now.
        std::vector<Waiter> waiters;
    };
    Locked<State> state_;
};

inline bool is_cancelled(const CancelSignal& s) { return s.is_cancelled(); }

// What the cleanup of a run aborted as a whole becomes. A stop asked for
// from outside skips it: its step is listed as not run, for the stop's
// reason. A failure that leaves nothing to run it on (a browser that no
// longer answers) fails it: its step is that failure's error.
enum class CleanupOnAbort : uint8_t { skipped, fails };

class RunControl {
public:
    using Duration = Clock::duration;
    using Instant = Clock::time_point;

    explicit RunControl(Duration budget);
    static std::shared_ptr<RunControl> make(Duration budget) { return std::make_shared<RunControl>(budget); }

    Instant deadline() const;
    // The phase deadline plus the run's overrun: nothing of the phase waits
    // past it.
    Instant end_bound() const;
    // The end bound less kEndReserve: the last instant a wait of the run
    // reaches.
    Instant wait_bound() const;
    // now + `limit`, but never past wait_bound().
    Instant bounded(Duration limit) const;
    // The timeout message of the current phase.
    std::string timeout_text() const;
    // True when the run must stop now: a stop was requested, or the phase
    // deadline passed (the timeout is then recorded, once).
    bool check_deadline();
    bool record_failure(RunFailure failure);
    // A failure of the run itself (such as "cancelled"); ignored in cleanup.
    void fail(const std::string& message);
    bool timeout_error(std::optional<uint32_t> line);
    std::optional<RunFailure> failure() const;
    // Ends the main phase: takes its failure out.
    std::optional<RunFailure> take_failure();
    void set_failure(RunFailure failure);
    void start_phase(Duration budget);
    void reset_for_exploration(Duration budget);
    // Gives a stored failure without a line the line of the step that met it.
    void failure_for_step(std::optional<uint32_t> line);

    BlockedHosts& blocked_hosts() { return blocked_hosts_; }
    const BlockedHosts& blocked_hosts() const { return blocked_hosts_; }

    // Ends the run where it stands, in either phase: `message` becomes its
    // failure (an error) unless one is held, every wait of the run that
    // watches the control returns, and the end bound moves to
    // kAbortOverrun from now, never later than it was: an abort only ever
    // brings the run's end nearer. Once aborted, always aborted: the cleanup
    // phase starts aborted too, within the same end bound, and its step
    // becomes what `cleanup` says (the first abort's choice stays).
    void abort(const std::string& message, CleanupOnAbort cleanup = CleanupOnAbort::skipped);
    CleanupOnAbort cleanup_on_abort() const {
        return state_.with([](const State& s) { return s.cleanup_on_abort; });
    }
    // Ends the main phase where it stands, as abort() does, but the cleanup
    // phase then starts afresh with its own deadline and runs the cleanup;
    // in the cleanup phase it does nothing (the cleanup finishes).
    void abort_main_phase(const std::string& message);
    // Whether the current phase was aborted.
    bool aborted() const {
        return state_.with([](const State& s) { return s.phase_aborted; });
    }
    // Whether the run was aborted as a whole (its cleanup too), and the wait
    // that returns once it is (at once when it is).
    bool run_aborted() const {
        return state_.with([](const State& s) { return s.run_abort.has_value(); });
    }
    boost::asio::awaitable<void> wait_run_aborted() const;
    // Returns once the current phase is aborted (at once when it is). The
    // wait holds what it waits on, so that it may outlive the control.
    boost::asio::awaitable<void> wait_aborted() const;
    // Returns at `until`, or sooner when the run is aborted.
    boost::asio::awaitable<void> sleep_until(Instant until) const;

    bool stop_requested() const {
        return state_.with([](const State& s) { return s.stop_requested || s.phase_aborted; });
    }
    bool in_cleanup() const {
        return state_.with([](const State& s) { return s.in_cleanup; });
    }

private:
    // The run's failure, its phase and its aborts, under one lock: what
    // one call changes together is read together.
    struct State {
        std::optional<RunFailure> failure;
        Instant phase_deadline;
        Duration phase_budget{};
        bool stop_requested = false;
        bool in_cleanup = false;
        std::optional<Instant> abort_bound;
        // The current phase's abort: its signal (a new phase has a new one)
        // and whether it fired.
        std::shared_ptr<CancelSignal> phase_stop = std::make_shared<CancelSignal>();
        bool phase_aborted = false;
        // The whole run's abort: the first one's message and its choice
        // for the cleanup.
        std::optional<std::string> run_abort;
        CleanupOnAbort cleanup_on_abort = CleanupOnAbort::skipped;
    };
    // Marks the current phase aborted and moves its end bound; gives the
    // phase's signal, for its waits to be woken once the lock is let go.
    static std::shared_ptr<CancelSignal> mark_phase_aborted(State& state);
    BlockedHosts blocked_hosts_;
    Locked<State> state_;
    // Fired once, after the unlock, by the first abort of the whole run.
    const std::shared_ptr<CancelSignal> aborted_ = std::make_shared<CancelSignal>();
};

// `at` plus `ms`, or the clock's last instant when that does not fit.
Clock::time_point saturating_after(Clock::time_point at, uint64_t ms);
// `at` plus `d`, held within the clock's first and last instants.
Clock::time_point saturating_after(Clock::time_point at, Clock::duration d);

// now + budget, clamped to the clock's end instead of overflowing.
Clock::time_point deadline_after(Clock::duration budget);


// Run setup's cancellation watcher: once the signal fires, aborts the run
// with the signal's reason, as far as the signal reaches (the main phase,
// or the whole run).
boost::asio::awaitable<void> watch_cancellation(std::shared_ptr<CancelSignal> signal,
                                                std::shared_ptr<RunControl> control);

}  // namespace mendrel::runner
