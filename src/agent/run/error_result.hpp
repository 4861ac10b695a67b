#pragma once
// Results made without a run, and lines added to a result's output.

#include <optional>
#include <string>
#include <string_view>

#include "agent/run/prepared_run.hpp"
#include "core/masked_text.hpp"
#include "runner/api/result.hpp"

namespace mendrel::agent {

// An error result made without a run: a new run id, started now, no steps.
runner::RunResult run_finished_report(const PreparedRun& run, std::string message);

// Adds `text` as one line to the output: a line the agent adds after the
// run, masked as the run's own were.
void append_line(std::optional<std::string>& output, const MaskedText& text);

}  // namespace mendrel::agent
