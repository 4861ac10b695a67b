#pragma once
// Instants as RFC 3339 text: read with any UTC offset (the offset is applied
// and dropped), written in UTC ending in "Z" with a fraction of a second
// only when it is not zero.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace mendrel {

// Whole seconds since the Unix epoch and the nanoseconds past them.
struct Timestamp {
    int64_t seconds = 0;
    uint32_t nanos = 0;  // below 1e9

    static Timestamp from(std::chrono::system_clock::time_point instant);
    // The instant on the system clock, saturated at the ends of its range.
    std::chrono::system_clock::time_point time_point() const;

    bool operator==(const Timestamp&) const = default;
    auto operator<=>(const Timestamp&) const = default;
};

// The instant, or a description of the fault ("input contains invalid
// characters", "premature end of input", ...).
std::variant<Timestamp, std::string> parse_rfc3339(std::string_view text);

std::string format_rfc3339(Timestamp instant);
inline std::string format_rfc3339(std::chrono::system_clock::time_point instant) {
    return format_rfc3339(Timestamp::from(instant));
}

}  // namespace mendrel
