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
#include "runner/vocabulary/control/run_control.hpp"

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
    // The file of the script `line` counts in, and the line of that file
    // `line` stands on (the place a summary names); local runs only.
    std::optional<std::string> file;
    std::optional<uint32_t> file_line;
};

struct SoftFailure {
    std::string message;
    std::optional<uint32_t> line;
    std::optional<std::string> step;  // the step's name
    std::optional<std::string> file;  // of the script `line` counts in; local runs only
    std::optional<uint32_t> file_line;  // the line of `file` that `line` stands on
};

class PreparedTest;

// A run's result. Its JSON form (keys, order, when a member is left out) is
// the field table `run_result_desc()` in result_json.hpp, which both writes
// it and reads it back from the case spool.
// A download a local run kept in its output folder: its file name there,
// its size in bytes and the index of the step it began in.
struct KeptDownloadRecord {
    std::string name;
    uint64_t size = 0;
    std::optional<uint64_t> step;
};

struct RunResult {
    // A fresh result for the test: a new run id, started now, outcome
    // `error` until the run stores its own, and the message given.
    static RunResult start(const PreparedTest& test, std::string message);

    Uuid run_id;  // the run's own id, new for every run
    std::string test;
    std::optional<std::string> monitor;  // the monitor it ran for, if any
    int64_t revision = 0;                // the configuration revision the test came with (0 locally)
    std::string script_hash;             // the hash of the script as delivered
    std::chrono::system_clock::time_point started_at;
    uint64_t duration_ms = 0;  // from its start to its result
    RunOutcome result = RunOutcome::Passed;
    std::optional<std::string> message;  // what the run says of its outcome
    std::vector<Step> steps;             // in the order they began
    std::optional<std::string> output;   // what the script printed, within the run's bound
    uint64_t skipped_since_last = 0;     // runs of its monitor skipped since the last result
    std::vector<Evidence> evidence;      // the kept items; their bytes travel beside the JSON
    std::optional<Uuid> request;         // the manual run request that asked for the run
    std::optional<Uuid> case_id;         // the case and attempt the run answers
    std::optional<uint32_t> attempt;
    std::optional<std::string> environment;  // the environment the test ran in
    std::vector<SoftFailure> soft_failures;  // the checks that failed without ending the run
    // What the run tells a reader at the machine beside its result (the
    // start page's error status); not part of the JSON form.
    std::vector<std::string> notes;
    // What the site answered the start page: the address it ended at
    // (masked) and its HTTP status; none when the run opened no start page
    // or its answer carried no status. Told in a local run's result.json
    // only, never in a result the service receives.
    struct StartPage {
        std::string url;
        uint16_t status = 0;
        friend bool operator==(const StartPage&, const StartPage&) = default;
    };
    std::optional<StartPage> start_page;
    // The downloads a local run kept; told in its result.json only, never
    // in a result the service receives.
    std::vector<KeptDownloadRecord> downloads;
};

std::string_view outcome_word(RunOutcome outcome);
std::string_view step_outcome_word(StepOutcome outcome);
std::string_view evidence_kind_word(EvidenceKind kind);

}  // namespace mendrel::runner
