#pragma once
// The console summary of a local run: a header, one line per step, the
// run's message and its printed output.

#include <string>
#include <string_view>

#include "agent/local/local_run.hpp"
#include "runner/control/run_result.hpp"

namespace mendrel::agent {

std::string format_run_summary(const LocalRun& run, std::string_view engine, const runner::RunResult& result);
// Writes format_run_summary to standard output, its control characters
// escaped.
void print_run_summary(const LocalRun& run, std::string_view engine, const runner::RunResult& result);

}  // namespace mendrel::agent
