#pragma once
// The console summary of a local run: a header, one line per step, the
// evidence that went missing, the run's message and its printed output.

#include <string>
#include <string_view>
#include <vector>

#include "agent/local/local_run.hpp"
#include "runner/api/result.hpp"

namespace mendrel::agent {

// After the steps, each piece of evidence a step lacks, once, with why.
std::string format_run_summary(const LocalRun& run, std::string_view engine, const runner::RunResult& result,
                               const std::vector<runner::MissingEvidence>& missing = {});
// Writes format_run_summary to standard output, its control characters
// escaped.
void print_run_summary(const LocalRun& run, std::string_view engine, const runner::RunResult& result,
                       const std::vector<runner::MissingEvidence>& missing = {});

}  // namespace mendrel::agent
