#pragma once
// The size a run result takes: its JSON text plus its evidence contents.

#include <cstdint>

#include "runner/api/result_records.hpp"

namespace mendrel::agent {

// The lengths of the result's evidence contents added up.
uint64_t total_evidence_bytes(const runner::RunResult& result);

// The JSON form names each evidence item without its bytes, so the two
// parts never overlap.
uint64_t result_json_size(const runner::MaskedResult& result);

}  // namespace mendrel::agent
