#include "agent/api/backoff.hpp"

#include <algorithm>
#include <chrono>

namespace mendrel::agent {

Clock::duration backoff_delay(uint32_t attempt, uint64_t cap_seconds) {
    const uint64_t power = uint64_t{1} << std::min<uint32_t>(attempt, 10);
    const uint64_t seconds = std::min(power, cap_seconds);
    // The sub-second part spreads the retries of many runners apart.
    const int64_t ms = Clock::unix_ms();
    const int64_t sub_ms = ms < 0 ? 0 : ms % 1000;
    return std::chrono::seconds(seconds) + std::chrono::milliseconds(sub_ms);
}

}  // namespace mendrel::agent
