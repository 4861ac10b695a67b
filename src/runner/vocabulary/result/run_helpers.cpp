/*
 * Small helpers for a run's end and its evidence; the longest rewrites a parsed trace in place and
 * leaves entries of an unexpected shape as they are.
 */
#include "runner/vocabulary/result/run_helpers.hpp"

#include "core/text.hpp"

namespace mendrel::runner {

std::string outcome_message_or_aborted(const StepError& error) {
    if (error.kind == StepError::Kind::Aborted) return "aborted";
    return error.message;
}

void abort_task_if_any(const std::optional<TaskHandle>& task) {
    if (task) task->abort();
}

// Call it once per trace: a second pass would take new positions for old ones. With frame 1
// dropped and frame 2 kept at position 1, a 2 becomes 1 and a 1 becomes "dropped".
void renumber_trace_frames(json::Json& trace, const std::map<uint64_t, FrameFate>& frames) {
    if (!trace.is_object()) return;
    auto entries = trace.find("entries");
    if (entries == trace.end() || !entries->is_array()) return;
    for (auto& entry : *entries) {
        if (!entry.is_object()) continue;
        auto frame = entry.find("frame");
        if (frame == entry.end() || !frame->is_number_integer()) continue;
        // A negative number would wrap to a huge key when read as unsigned.
        if (!frame->is_number_unsigned() && frame->get<int64_t>() < 0) continue;
        const uint64_t k = frame->get<uint64_t>();
        auto found = frames.find(k);
        if (found != frames.end() && found->second.kept)
            *frame = found->second.position;
        else
            *frame = "dropped";
    }
}

}  // namespace mendrel::runner
