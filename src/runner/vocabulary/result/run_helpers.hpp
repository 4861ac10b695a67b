#pragma once
// Small operations several parts of a run share: the text of a step error,
// ending a helper task, byte counts in limit messages, and the renumbering
// of a trace's frame references.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "runner/mask/secrets.hpp"
#include "core/task.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/vocabulary/result/run_result.hpp"

namespace mendrel::runner {

// The error's own text, "aborted" for an ended run.
std::string outcome_message_or_aborted(const StepError& error);

// Asks the task, when there is one, to end; a finished task is left alone.
void abort_task_if_any(const std::optional<TaskHandle>& task);

// A frame evidence item's fate after frames were thinned.
struct FrameFate {
    bool kept = false;
    uint64_t position = 0;  // among the kept items
};

// Points each entry's "frame" (a whole number) at its frame's new position,
// or "dropped" when it is gone.
void renumber_trace_frames(json::Json& trace, const std::map<uint64_t, FrameFate>& frames);

}  // namespace mendrel::runner
