#pragma once
// Telling the run's evidence sink of an item that went missing, with its
// reason masked like every text the run gives out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "runner/vocabulary/result/missing_evidence.hpp"
#include "runner/operations/run_context/run_context.hpp"

namespace mendrel::runner {

// Names the item missing from step `step`; nothing without a sink that
// lists such items.
void note_missing_evidence(RunContext& run, uint64_t step, EvidenceKind kind, const std::optional<std::string>& label,
                           std::string reason);

// The reasons, worded once.
std::string no_capture_within(Clock::duration limit);
// A capture begun at `started` and given up at `until`: the reason names
// the run's end when that was the bound (it came before the capture's own
// limit, or the run was aborted meanwhile).
std::string no_capture_by(const RunControl& control, Clock::time_point started, Clock::time_point until);
std::string over_evidence_limit(uint64_t limit);

}  // namespace mendrel::runner
