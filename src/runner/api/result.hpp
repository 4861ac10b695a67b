#pragma once
// A run's result as the agent keeps, sends and shows it: `RunResult`, its
// JSON form, the evidence it failed to take, where its lines stand in the
// files as written, snapshot trees as text, and the masking of every text
// it carries.

#include "runner/vocabulary/missing_evidence.hpp"
#include "runner/vocabulary/result_json.hpp"
#include "runner/vocabulary/result_texts.hpp"
#include "runner/vocabulary/run_helpers.hpp"
#include "runner/vocabulary/run_result.hpp"
#include "runner/vocabulary/script_lines.hpp"
#include "runner/vocabulary/snapshot_text.hpp"
