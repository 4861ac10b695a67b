#pragma once
// Lengths of time written as text: "90s", "1h30m", "250ms", "1.5h".

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"

namespace mendrel {

struct Duration {
    uint64_t secs = 0;
    uint32_t nanos = 0;  // always below 1e9

    friend bool operator==(const Duration&, const Duration&) = default;
    std::chrono::nanoseconds to_chrono() const {
        return std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos);
    }
    // Milliseconds, rounded down and saturated.
    uint64_t as_millis() const;
};

// The largest duration: 36500 days.
inline constexpr uint64_t kMaxDurationSecs = 3153600000ULL;

// Parses a duration; throws mendrel::Error with the exact message
// ("empty duration", "invalid duration \"..\"", "missing unit in \"..\"",
// "invalid number in \"..\"", "unknown unit \"..\" in \"..\"",
// "duration \"..\" exceeds 100 years").
Duration parse_duration(std::string_view text);

// The duration TEXT holds, or nothing when it holds none (where the reason
// is not wanted).
std::optional<Duration> read_duration(std::string_view text);

// Converts non-negative seconds to whole seconds and nanoseconds, rounding to
// the nearest nanosecond with ties to even.
Duration duration_from_secs_f64(double secs);


// Seconds with one decimal and the unit, as wait messages show them ("2.5s").
std::string format_seconds(uint64_t seconds, uint32_t nanos);

}  // namespace mendrel
