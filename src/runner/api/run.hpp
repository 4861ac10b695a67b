#pragma once
// The front door of the run for the agent: the run entry, the test a run
// receives and its two conversions, what the caller asks of a run, the run's
// bounds and its stop signal, and the steps a script declares.

#include "runner/api/delivered_test_builder.hpp"
#include "runner/vocabulary/control/run_control.hpp"
#include "runner/vocabulary/control/run_holder.hpp"
#include "runner/orchestration/result_completion.hpp"
#include "runner/orchestration/run_entry.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/operations/run_context/run_record.hpp"
