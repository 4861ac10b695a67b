#pragma once
// A run's result as it leaves the agent: every text in it masked with its
// run's secrets (for_each_result_text). Only the result masker makes one,
// and every writer of a result (its JSON form, and through it a post's
// body, the case spool's entry, a local run's result.json, an answer)
// takes one, so that a result that skipped the masking does not compile
// into any of them.
//
// What may change on the way out brings no run's text in: where the result
// is filed (its case, its request, the skipped count), its evidence
// dropped, an outcome with a masked message, a masked line of output.

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/masked_text.hpp"
#include "core/uuid.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/vocabulary/result/run_result.hpp"

namespace mendrel::runner {

class ResultMasker;

class MaskedResult {
public:
    // The empty result: no text in it.
    MaskedResult() = default;

    const RunResult& get() const noexcept { return result_; }
    const RunResult& operator*() const noexcept { return result_; }
    const RunResult* operator->() const noexcept { return &result_; }
    // The result itself, for a reader that keeps it; what changes in it
    // goes out again only through the masker.
    RunResult take() && noexcept { return std::move(result_); }

    // Filed under its case and attempt, with the case's revision; no
    // monitor's and no request's.
    void file_under_case(const Uuid& case_id, uint32_t attempt, int64_t revision);
    // The manual run request that asked for the run.
    void file_under_request(const Uuid& request);
    void set_skipped_since_last(uint64_t skipped) noexcept { result_.skipped_since_last = skipped; }
    void set_timing(std::chrono::system_clock::time_point started_at, uint64_t duration_ms) noexcept {
        result_.started_at = started_at;
        result_.duration_ms = duration_ms;
    }
    void set_outcome(RunOutcome outcome, MaskedText message);
    // One more line of the output, after the run's own.
    void append_output_line(const MaskedText& line);
    // Keeps the evidence items `keep` marks (one mark per item, kept when
    // non-zero; a missing mark drops its item): the steps' lists and the
    // trace documents' frame references follow the items to their new
    // places.
    void keep_evidence(const std::vector<uint8_t>& keep);
    // Every evidence item dropped, and every step's list of them.
    void strip_evidence();

private:
    friend class ResultMasker;
    explicit MaskedResult(RunResult result) noexcept : result_(std::move(result)) {}

    RunResult result_;
};

class ResultMasker {
public:
    // Every text of `result` (for_each_result_text: its message, output,
    // notes, steps, soft failures, start page, downloads and whatever text a
    // later field holds) masked with `secrets`, its run's table. Evidence is
    // masked before it is added (EvidenceBytes), so its bytes are left alone.
    static MaskedResult mask(RunResult result, const Secrets& secrets);
    // A result made without a run (RunResult::start): the test's names it
    // is filed under and `message`, outcome `error`.
    static MaskedResult report(const PreparedTest& test, MaskedText message);
    // A result the agent itself wrote out masked and reads back from its
    // own keeping (the case spool's entry); as it stands. The layering
    // check holds its callers to that keeping.
    static MaskedResult read_back(RunResult result) noexcept;
};

// The same edit on a plain result, for the run's own trimming before its
// end: see MaskedResult::keep_evidence.
void keep_evidence_items(RunResult& result, const std::vector<uint8_t>& keep);

}  // namespace mendrel::runner
