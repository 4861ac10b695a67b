#pragma once
// The console summary of a local run: a header, one line per step, the
// evidence that went missing, the run's message and its printed output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/local/local_run.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::agent {

// After the steps, each piece of evidence a step lacks, once, with why.
// `not_written`, why the output folder could not take the result or its
// evidence: a passed run is then headed "error" (nothing unwritten stands
// under "passed"), and a line of its own tells the run's result and that
// writing failed (`interrupted`: that a stop cut the run short).
std::string format_run_summary(const LocalRun& run, std::string_view engine, const runner::MaskedResult& result,
                               const std::vector<runner::MissingEvidence>& missing = {},
                               const std::optional<std::string>& not_written = std::nullopt,
                               bool interrupted = false);
// Writes format_run_summary to standard output, its control characters
// escaped.
void print_run_summary(const LocalRun& run, std::string_view engine, const runner::MaskedResult& result,
                       const std::vector<runner::MissingEvidence>& missing = {},
                       const std::optional<std::string>& not_written = std::nullopt, bool interrupted = false);

}  // namespace mendrel::agent
