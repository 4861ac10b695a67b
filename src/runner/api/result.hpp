#pragma once
// A run's result as the agent keeps, sends and shows it: `RunResult`, its
// JSON form, the evidence it failed to take, where its lines stand in the
// files as written, and snapshot trees as text.

#include "runner/control/missing_evidence.hpp"
#include "runner/control/result_json.hpp"
#include "runner/control/run_result.hpp"
#include "runner/control/script_lines.hpp"
#include "runner/control/snapshot_text.hpp"
