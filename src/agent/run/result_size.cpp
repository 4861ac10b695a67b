/*
 * Adds the evidence lengths to the length of the JSON text, which counts as zero when making it
 * throws.
 */
#include "agent/run/result_size.hpp"

#include "runner/api/result_records.hpp"

namespace mendrel::agent {

uint64_t total_evidence_bytes(const runner::RunResult& result) {
    uint64_t total = 0;
    for (const auto& item : result.evidence) total += item.bytes.size();
    return total;
}

uint64_t result_json_size(const runner::MaskedResult& result) {
    uint64_t json_part = 0;
    try {
        json_part = runner::run_result_json(result).size();
    } catch (...) {
        // A result with 300 bytes of evidence then measures 300.
        json_part = 0;
    }
    return json_part + total_evidence_bytes(*result);
}

}  // namespace mendrel::agent
