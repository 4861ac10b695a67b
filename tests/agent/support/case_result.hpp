#pragma once
// The result of a case run as the case spool, the uploader and the case
// worker's tests store it: a failed run of "checkout" answering a new case,
// with the evidence items each test adds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/uuid.hpp"
#include "runner/api/result_records.hpp"

namespace mendrel::test {

inline runner::RunResult case_run_result(uint32_t attempt = 1) {
    runner::RunResult r;
    r.run_id = Uuid::v7();
    r.test = "checkout";
    r.script_hash = "h";
    r.started_at = std::chrono::system_clock::now();
    r.result = runner::RunOutcome::Failed;
    r.case_id = Uuid::v4();
    r.attempt = attempt;
    return r;
}

// Adds an evidence item holding `bytes`; with `step`, that step lists it.
inline void add_evidence(runner::RunResult& r, std::string part, std::string media_type, std::string bytes,
                         std::optional<size_t> step = std::nullopt) {
    runner::Evidence e;
    e.part = std::move(part);
    e.media_type = std::move(media_type);
    e.bytes = std::move(bytes);
    if (step) r.steps.at(*step).evidence.push_back(r.evidence.size());
    r.evidence.push_back(std::move(e));
}

// A result as a run hands it on, masked (with no secrets: the tests' own
// results carry none).
inline runner::MaskedResult masked(runner::RunResult r) {
    return runner::ResultMasker::mask(std::move(r), Secrets());
}

}  // namespace mendrel::test
