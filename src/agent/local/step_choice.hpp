#pragma once
// `--step NAME` checked against the step names the script writes: a name
// no step has would let the whole test run, silently.

#include <optional>
#include <string>

#include "runner/api/run.hpp"

namespace mendrel::agent {

struct StepChoice {
    // Why the run does not start: the script names no such step and names
    // every step as written.
    std::optional<std::string> refusal;
    // The script names no such step as written but names steps as it runs
    // too: the run starts, after this warning.
    std::optional<std::string> warning;
};

// A step inside `unreachable` (code of the script that cannot run) is none
// of its steps. `lines` tells the test's own script from its modules'.
StepChoice check_stop_step(const std::string& script, const runner::ScriptRanges& unreachable,
                           const runner::ScriptLines& lines, const std::string& step);

}  // namespace mendrel::agent
