#pragma once
// The result of one run as it leaves the agent: the run's record with its
// steps, evidence items and soft failures.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.hpp"
#include "runner/control/run_control.hpp"

namespace mendrel::runner {

enum class StepOutcome : uint8_t { Passed, Failed, Error, NotRun };
enum class EvidenceKind : uint8_t { Screenshot, Snapshot, Console, Network, Trace, Frame };

struct Evidence {
    std::string part;  // the name of the evidence part in the upload
    uint64_t step = 0;
    EvidenceKind kind = EvidenceKind::Screenshot;
    std::string media_type;
    std::string bytes;  // the file content; not part of the JSON form
};

struct Step {
    std::string name;
    uint64_t offset_ms = 0;  // from the run's start
    uint64_t duration_ms = 0;
    StepOutcome result = StepOutcome::Passed;
    std::optional<std::string> error;
    std::optional<uint32_t> line;
    // Positions in the run's evidence list of the items of this step, in
    // the order they were added.
    std::vector<uint64_t> evidence;
    // The file of the script `line` counts in; local runs only.
    std::optional<std::string> file;
};

struct SoftFailure {
    std::string message;
    std::optional<uint32_t> line;
    std::optional<std::string> step;  // the step's name
    std::optional<std::string> file;  // of the script `line` counts in; local runs only
};

struct PreparedTest;

// The fields, in the order of the JSON form (result_json.hpp writes it,
// the case spool reads it back):
//   run_id              the run's own id, new for every run
//   test, monitor       the test's name; the monitor it ran for, if any
//   revision            the configuration revision the test came with (0 locally)
//   script_hash         the hash of the script as delivered
//   started_at          when the run began
//   duration_ms         how long it took, from its start to its result
//   result, message     the outcome and what the run says of it
//   steps               the script's steps in the order they began
//   output              what the script printed, within the run's bound
//   skipped_since_last  runs of its monitor skipped since the last result
//   evidence            the kept items; their bytes travel beside the JSON
//   request             the manual run request that asked for the run
//   case_id, attempt    the case and attempt the run answers ("case" in JSON)
//   environment         the environment the test ran in
//   soft_failures       the checks that failed without ending the run
struct RunResult {
    // A fresh result for the test: a new run id, started now, outcome
    // `error` until the run stores its own, and the message given.
    static RunResult start(const PreparedTest& test, std::string message);

    Uuid run_id;
    std::string test;
    std::optional<std::string> monitor;
    int64_t revision = 0;
    std::string script_hash;
    std::chrono::system_clock::time_point started_at;
    uint64_t duration_ms = 0;
    RunOutcome result = RunOutcome::Passed;
    std::optional<std::string> message;
    std::vector<Step> steps;
    std::optional<std::string> output;
    uint64_t skipped_since_last = 0;
    std::vector<Evidence> evidence;
    std::optional<Uuid> request;
    std::optional<Uuid> case_id;
    std::optional<uint32_t> attempt;
    std::optional<std::string> environment;
    std::vector<SoftFailure> soft_failures;
};

std::string_view outcome_word(RunOutcome outcome);
std::string_view step_outcome_word(StepOutcome outcome);
std::string_view evidence_kind_word(EvidenceKind kind);

}  // namespace mendrel::runner
