#pragma once
// Stable phases within a period, so that agents sharing a schedule spread
// their work over it instead of all starting at once.

#include <string_view>

#include "core/duration.hpp"

namespace mendrel {

// SHA-256 of `first`, one NUL byte and `second`; its first 8 bytes as a
// big-endian number, modulo the period in milliseconds (a period below one
// second counts as 1000 ms).
Duration schedule_offset(std::string_view first, std::string_view second, Duration period);

}  // namespace mendrel
