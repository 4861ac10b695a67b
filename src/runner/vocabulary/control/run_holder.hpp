#pragma once
// What a run slot holds, as messages name it, and the evidence bytes a
// finished result carries.

#include <cstdint>
#include <string>

namespace mendrel::runner {

// The kinds of run, one enumeration for the runner and the agent: its
// messages name them (run_kind_words), its reports send their words.
enum class RunKind : uint8_t { monitor = 0, manual = 1, case_run = 2, session = 3, trial = 4 };

struct RunHolder {
    std::string name;
    RunKind kind = RunKind::monitor;

    // The kind's words, one blank, the name ("trial run of checkout").
    std::string label() const;
};

// The words that name a kind of run in messages.
const char* run_kind_words(RunKind kind);

// The sum of the evidence files' lengths of a result (its JSON text not
// counted): each item of `result.evidence` holds its file's bytes in
// `content`.
template <class Result>
uint64_t total_evidence_bytes(const Result& result) {
    uint64_t total = 0;
    for (const auto& item : result.evidence) total += static_cast<uint64_t>(item.content.size());
    return total;
}

}  // namespace mendrel::runner
