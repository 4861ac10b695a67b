#pragma once
// The bounds of a script host and of what crosses its link.

#include <chrono>
#include <cstddef>

namespace mendrel::runner::host {

// Extra data segment the collector may use while it runs; also the most a
// script can hold above its limit.
inline constexpr size_t kCollectorRoom = 16u << 20;
// The largest frame the agent sends (a job: the script and parameters).
inline constexpr size_t kMaxAgentFrame = 64u << 20;
// The largest frame a host may send (a call within the bridge's bound).
inline constexpr size_t kMaxHostFrame = 8u << 20;
// A host asked to stop that has not ended its native call after this much
// of its own processor time, or this much time at all, is ended.
inline constexpr auto kStopGraceCpu = std::chrono::milliseconds(500);
inline constexpr auto kStopGraceWall = std::chrono::milliseconds(900);
// Hosts kept ready.
inline constexpr size_t kReadyHosts = 2;

}  // namespace mendrel::runner::host
