#pragma once
// A run's result as the agent keeps, sends and shows it: `RunResult`, its
// JSON form, the evidence it failed to take, where its lines stand in the
// files as written, snapshot trees as text, and the masking of every text
// it carries.

#include "runner/vocabulary/result/missing_evidence.hpp"
#include "runner/vocabulary/result/result_json.hpp"
#include "runner/vocabulary/result/result_texts.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"
#include "runner/vocabulary/result/run_result.hpp"
#include "runner/vocabulary/result/script_lines.hpp"
#include "runner/vocabulary/api_text/snapshot_text.hpp"
