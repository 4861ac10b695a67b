#pragma once
// Evidence a run meant to take and has not: a screenshot, a snapshot or a
// trace frame that failed, ran out of time or did not fit. Such an item is
// never dropped in silence: a sink that hears of it lists it with its
// reason (the local run's result.json and summary do).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/masked_text.hpp"

#include "runner/vocabulary/result/evidence_sink.hpp"

namespace mendrel::runner {

struct MissingEvidence {
    uint64_t step = 0;  // index of the step it belongs to
    EvidenceKind kind = EvidenceKind::Screenshot;
    std::optional<MaskedText> label;  // a screenshot's label
    MaskedText reason;
};

// An evidence sink that also hears of what went missing. Both calls come
// on the run's task.
class MissingEvidenceSink : public EvidenceSink {
public:
    virtual void missing(MissingEvidence item) noexcept = 0;
    // The run listed steps among those it had (the steps it never reached,
    // in the script's order): the step at row r is now at `row_of[r]`.
    // Every item heard of so far names its step's new row.
    virtual void steps_moved(const std::vector<uint64_t>& row_of) noexcept = 0;
};

}  // namespace mendrel::runner
