#pragma once
// The deadlines of an operation's waits, fixed when the operation starts and
// never past the current phase's deadline. Sums saturate at the clock's end
// instead of overflowing, whatever timeout the script gave.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.hpp"
#include "runner/vocabulary/control/run_control.hpp"

namespace mendrel::runner {

// How long a wait without a timeout lasts.
inline constexpr std::chrono::seconds kDefaultWait{10};
// Waits end this long before the phase deadline, so the operation can still
// answer before the phase runs out.
inline constexpr std::chrono::milliseconds kWaitMargin{250};

// The last instant a wait of the phase whose deadline this is reaches: the
// deadline less the margin. An operation that fails at or after it was cut
// by the phase's deadline, whatever its own wait said.
Clock::time_point wait_cap(Clock::time_point phase_deadline);

// A script's `timeout` option (milliseconds) as whole milliseconds: none
// when absent, negative, NaN or infinite; truncated toward zero; at most
// 2^64 - 1.
std::optional<uint64_t> usable_timeout_ms(std::optional<double> timeout);

// The deadline of a wait without options: 10 s, within the phase less the
// margin.
Clock::time_point default_wait_deadline(const RunControl& control);
// The deadline of a wait with a `timeout` option (10 s when it is not
// usable), within the phase less the margin.
Clock::time_point wait_deadline(const RunControl& control, std::optional<double> timeout);
// The deadline of a wait on page events: the timeout when usable, else the
// phase deadline itself; never past the phase deadline.
// `now` is the instant it counts from: a caller that tells the wait's budget
// keeps it (wait_budget_text).
Clock::time_point sleep_deadline(const RunControl& control, std::optional<double> timeout,
                                 Clock::time_point now = Clock::now());

// A wait's own budget as its failure tells it: "within {}" with the time
// from the wait's start (the instant its deadline was counted from, where
// the caller kept it) to its deadline in whole milliseconds, written in the
// shortest decimal form ("0.5s", "10s", "0.25s"): a 500 ms timeout is told as
// 0.5s however late the last look ended or the first began.
std::string wait_budget_text(Clock::time_point start, Clock::time_point deadline);

}  // namespace mendrel::runner
