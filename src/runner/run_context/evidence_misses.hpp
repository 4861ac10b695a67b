#pragma once
// Telling the run's evidence sink of an item that went missing, with its
// reason masked like every text the run gives out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "runner/result/missing_evidence.hpp"
#include "runner/run_context/run_context.hpp"

namespace mendrel::runner {

// Names the item missing from step `step`; nothing without a sink that
// lists such items.
void note_missing_evidence(RunContext& run, uint64_t step, EvidenceKind kind, const std::optional<std::string>& label,
                           std::string reason);

// The reasons, worded once.
std::string no_capture_within(Clock::duration limit);
std::string over_evidence_limit(uint64_t limit);

}  // namespace mendrel::runner
