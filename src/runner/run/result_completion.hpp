#pragma once
// The last steps of a run's result once its outcome is decided: soft
// failures, the steps the script declares but never reached, the duration,
// the end-of-run evidence (console, network, trace and its frames), the
// host guard's note, and the masking of every secret.

#include <string>
#include <string_view>
#include <vector>

#include "runner/run/run_context.hpp"

namespace mendrel::runner {

// The names the script gives `app.step` as a quoted literal, in order of
// appearance, with repetitions; none when the script does not tokenize.
std::vector<std::string> declared_step_names(std::string_view script);

// Whether the run's end takes the console, network and trace evidence.
bool takes_end_of_run_evidence(const RunContext& run, RunOutcome outcome);

// The step the end-of-run documents belong to: the first failed or erred
// step, else the last one that ran, else 0.
uint64_t evidence_row(const std::vector<Step>& steps);

// Completes `result` (whose outcome and message are set) from the run:
// moves the run's steps, output, soft failures and evidence into it.
void complete_result(RunContext& run, RunResult& result);

}  // namespace mendrel::runner
