#include "runner/vocabulary/result/run_helpers.hpp"

#include "core/text.hpp"
#include "runner/vocabulary/result/result_texts.hpp"

namespace mendrel::runner {

std::string outcome_message_or_aborted(const StepError& error) {
    if (error.kind == StepError::Kind::Aborted) return "aborted";
    return error.message;
}

void abort_task_if_any(const std::optional<TaskHandle>& task) {
    if (task) task->abort();
}


void redact_result(RunResult& result, const Secrets& secrets) {
    if (secrets.empty()) return;
    for_each_result_text(result, [&](std::string& text) { text = redact_text(secrets, text); });
}

void renumber_trace_frames(json::Json& trace, const std::map<uint64_t, FrameFate>& frames) {
    if (!trace.is_object()) return;
    auto entries = trace.find("entries");
    if (entries == trace.end() || !entries->is_array()) return;
    for (auto& entry : *entries) {
        if (!entry.is_object()) continue;
        auto frame = entry.find("frame");
        if (frame == entry.end() || !frame->is_number_integer()) continue;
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
