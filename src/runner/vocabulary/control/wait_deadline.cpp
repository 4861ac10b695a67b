/*
 * Works out when an operation's waits end: the script's timeout is reduced to whole milliseconds,
 * added to the current instant with saturation, and cut to the phase's limit. Ordinary waits are
 * cut at the capped deadline, while sleep_deadline may reach the phase deadline itself. No state
 * is kept here, so a result reflects the phase deadline at the time of the call.
 */
#include "runner/vocabulary/control/wait_deadline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mendrel::runner {

namespace {

using Instant = Clock::time_point;

Instant capped_phase(const RunControl& control) { return wait_cap(control.deadline()); }

}  // namespace

// The deadline itself when the margin would reach before the clock's first
// instant.
Instant wait_cap(Instant phase) {
    if (phase - Instant::min() < kWaitMargin) return phase;
    return phase - kWaitMargin;
}

std::optional<uint64_t> usable_timeout_ms(std::optional<double> timeout) {
    if (!timeout || !std::isfinite(*timeout) || *timeout < 0) return std::nullopt;
    // 2^64 as a double; anything at or above it saturates.
    constexpr double kEnd = 18446744073709551616.0;
    // This test must come before the cast, since converting a double too large for uint64_t is
    // undefined.
    if (*timeout >= kEnd) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(*timeout);  // -0 and fractions truncate toward zero
}

Instant default_wait_deadline(const RunControl& control) {
    const Instant now = Clock::now();
    return std::min(saturating_after(now, std::chrono::milliseconds(kDefaultWait).count()), capped_phase(control));
}

Instant wait_deadline(const RunControl& control, std::optional<double> timeout) {
    const Instant now = Clock::now();
    // A timeout of 0 is usable, so it ends the wait at once instead of taking the default.
    const uint64_t ms =
        usable_timeout_ms(timeout).value_or(static_cast<uint64_t>(std::chrono::milliseconds(kDefaultWait).count()));
    return std::min(saturating_after(now, ms), capped_phase(control));
}

Instant sleep_deadline(const RunControl& control, std::optional<double> timeout, Instant now) {
    const Instant phase = control.deadline();
    const auto ms = usable_timeout_ms(timeout);
    if (!ms) return phase;
    return std::min(saturating_after(now, *ms), phase);
}

std::string wait_budget_text(Clock::time_point start, Clock::time_point deadline) {
    uint64_t ms = 0;
    if (deadline > start) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - start).count();
        // Rounds to the nearest millisecond: 499600 us is told as 500 ms.
        ms = static_cast<uint64_t>((us + 500) / 1000);
    }
    std::string text = std::to_string(ms / 1000);
    if (const uint64_t part = ms % 1000) {
        // The added 1000 keeps leading zeros: 50 gives "1050", then "050", trimmed to "05".
        std::string digits = std::to_string(1000 + part).substr(1);
        while (digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text + "s";
}

}  // namespace mendrel::runner
