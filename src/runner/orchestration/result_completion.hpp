#pragma once
// The last steps of a run's result once its outcome is decided: soft
// failures, the steps the script declares but never reached, the duration,
// the end-of-run evidence (console, network, trace and its frames), the
// host guard's note, and the masking of every secret.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/operations/run_context/run_context.hpp"

namespace mendrel::runner {

using ScriptRanges = std::vector<std::pair<uint64_t, uint64_t>>;

// A step the script declares: the literal name it gives `app.step`, or, for
// a name the script builds ('item ' + i, `item ${i}`), the literal text the
// name begins with (`prefix`).
struct DeclaredStep {
    std::string name;
    bool prefix = false;
    uint32_t line = 0;  // of the script as run, where it is written
    // Written inside the arguments of `app.cleanup(…)`: a step of the
    // cleanup, listed as "cleanup: " and its name.
    bool cleanup = false;

    // The same step: the same name, taken the same way, in the same phase,
    // wherever written.
    bool operator==(const DeclaredStep& o) const {
        return name == o.name && prefix == o.prefix && cleanup == o.cleanup;
    }
};

// The steps the script declares, in order of appearance, with repetitions;
// none when the script does not tokenize. A name given by any other
// expression declares nothing. A step inside `unreachable` (byte ranges of
// code that cannot run) is no step of the script.
std::vector<DeclaredStep> declared_steps(std::string_view script, const ScriptRanges& unreachable = {});

// Whether the script also calls `app.step` with a name other than a plain
// literal (a variable, a built name), known only as it runs; true when the
// script does not tokenize.
bool names_steps_as_it_runs(std::string_view script, const ScriptRanges& unreachable = {});

// The names of the declared steps that no recorded step answers, in the
// order they are declared: a literal name is answered by one recorded step
// of that name; a built name by any step whose name begins with its prefix
// and is no literal name's answer. An unanswered built name is listed as its
// prefix followed by "…".
std::vector<std::string> unreached_steps(const std::vector<DeclaredStep>& declared, std::vector<std::string> recorded);

// Which declared step each recorded step answers (as `unreached_steps`
// matches them), and the declared steps none answers, in declared order.
// The recorded steps from `cleanup_from` on are the cleanup's (their names
// without "cleanup: "): they answer the cleanup's declared steps before the
// main phase's, and the main phase's steps the main phase's first.
struct StepAnswers {
    std::vector<std::optional<size_t>> row_answers;
    std::vector<size_t> unanswered;
};
StepAnswers answer_steps(const std::vector<DeclaredStep>& declared, const std::vector<std::string>& recorded,
                         size_t cleanup_from = SIZE_MAX);

// Where each unanswered step goes among the `rows` recorded steps, of which
// the first `main_rows` are the main phase's. A step of the main phase goes
// among those: before the first that answers a step declared after it, else
// after them all. A step of the cleanup goes after every step of the main
// phase, among the cleanup's the same way, else after them all. Only the
// steps `in_order` tells have a known place take one or place others (a
// module's steps are joined in before the test's script, which may call
// them anywhere); the others go after their phase's.
std::vector<size_t> not_run_places(const std::vector<DeclaredStep>& declared, const StepAnswers& answers,
                                   size_t main_rows, size_t rows, const std::function<bool(size_t)>& in_order);

// The order in which the declared steps are listed, as positions in
// `declared`: the main phase's before the cleanup's, and in each the test's
// own (those `own` tells) in the script's order before the modules'. The
// result lists the steps that did not run so at each of their places, and
// the `--step` refusal lists them all so.
std::vector<size_t> listing_order(const std::vector<DeclaredStep>& declared, const std::function<bool(size_t)>& own);

// The name a declared step is listed by: a cleanup's after "cleanup: ", as
// it is named when it runs; a built name's prefix followed by "…".
std::string listed_step_name(const DeclaredStep& d);

// Whether the run's end takes the console, network and trace evidence.
bool takes_end_of_run_evidence(const RunContext& run, RunOutcome outcome);

// The step the end-of-run documents belong to: the first failed or erred
// step, else the last one that ran, else 0.
uint64_t evidence_row(const std::vector<Step>& steps);

// Completes `result` (whose outcome and message are set) from the run:
// moves the run's steps, output, soft failures and evidence into it.
void complete_result(RunContext& run, RunResult& result);

}  // namespace mendrel::runner
