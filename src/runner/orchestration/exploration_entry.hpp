#pragma once
// A trial run for a remote assistant: one run through the run entry with
// the console and network always captured, its secrets masked, and its
// evidence trimmed to the last screenshot and the newest 3 MiB of frames.

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runner/orchestration/run_entry.hpp"

namespace mendrel::runner {

// The bytes of frames a trial run's answer carries at most.
inline constexpr uint64_t kTrialFrameBytes = 3u << 20;

// Runs the test as a trial run and gives its masked, trimmed result.
boost::asio::awaitable<MaskedResult> run_test_exploration(RunEngine engine, std::shared_ptr<const PreparedTest> test,
                                                       std::shared_ptr<LiveState> live,
                                                       RunSetupServices services = {});

// Keeps every snapshot, console, network and trace item, the last
// screenshot and the newest frames within 3 MiB; the trace documents and
// the steps' evidence lists follow the new positions.
void trim_trial_evidence(RunResult& result);
// What trim_trial_evidence keeps: one mark per item, non-zero when kept.
std::vector<uint8_t> trial_evidence_kept(const RunResult& result);

}  // namespace mendrel::runner
