#pragma once
// The wait after a failed call to the server.

#include <cstdint>

#include "core/clock.hpp"

namespace mendrel::agent {

// min(cap, 2^min(attempt, 10)) seconds plus the wall clock's sub-second part
// in whole milliseconds (0 before the Unix epoch). Callers count the failed
// attempt before asking, so the first wait is 2 seconds and a bit.
Clock::duration backoff_delay(uint32_t attempt, uint64_t cap_seconds);

// The caps the service's loops use.
inline constexpr uint64_t kEnrollBackoffCap = 300;
inline constexpr uint64_t kCheckinBackoffCap = 60;
inline constexpr uint64_t kUploadBackoffCap = 60;

}  // namespace mendrel::agent
