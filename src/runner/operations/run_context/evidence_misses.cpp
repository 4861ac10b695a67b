/*
 * Tells the run's evidence sink which item was not captured and words the reason why. The label
 * and the reason are masked with the run's secrets on their way to the sink, so the wording
 * helpers can return plain text. They build on each other: the one that takes two time points
 * starts from the one that takes a duration.
 */
#include "runner/operations/run_context/evidence_misses.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "runner/mask/secrets.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

void note_missing_evidence(RunContext& run, uint64_t step, EvidenceKind kind, const std::optional<std::string>& label,
                           std::string reason) {
    // The cast gives null both when the run has no sink and when its sink does not take missing
    // items.
    auto* sink = dynamic_cast<MissingEvidenceSink*>(run.options->evidence_sink.get());
    if (!sink) return;
    MissingEvidence item;
    item.step = step;
    item.kind = kind;
    if (label) item.label = TextMasker::whole(run.secrets, *label);
    item.reason = TextMasker::whole(run.secrets, reason);
    sink->missing(std::move(item));
}

std::string no_capture_within(Clock::duration limit) {
    // Whole seconds, rounded to the nearest: the limit given, mostly. A
    // limit under a second is one cut short by the run's end.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (ms <= 0) return "not taken: the run's time was up";
    if (ms < 1000) return fmt::format("not taken within {}ms", ms);
    // So 1499ms reads as 1s and 1500ms as 2s.
    return fmt::format("not taken within {}s", (ms + 500) / 1000);
}

std::string no_capture_by(const RunControl& control, Clock::time_point started, Clock::time_point until) {
    std::string reason = no_capture_within(until - started);
    // With no time left the reason already says the run's time was up, so nothing is added.
    if (until <= started) return reason;
    if (control.aborted() || until >= control.wait_bound()) reason += ": the run's end came first";
    return reason;
}

std::string over_evidence_limit(uint64_t limit) {
    return fmt::format("over the run's evidence limit of {} bytes", limit);
}

}  // namespace mendrel::runner
