#pragma once
// The failures that decide a phase of a run besides the recorded ones: the
// soft failures, the script's uncaught error, and the reset of the dialog
// answer between the phases.

#include <optional>
#include <string>
#include <string_view>

#include "runner/operations/run_context/run_context.hpp"
#include "runner/engines/script/engine_task.hpp"

namespace mendrel::runner {

// A soft assertion's message when the script gave none.
inline constexpr std::string_view kSoftAssertionFailed = "soft assertion failed";

// One soft failure as a line of the soft-failure message: "[{step} line
// {line}] {message}", "[{step}] {message}", "[line {line}] {message}" or the
// message alone. With the sources of a local run the line is told as its
// place: "[{step} at {file}:{line}] {message}", "[at {file}:{line}] {message}".
std::string soft_failure_text(const SoftFailure& failure, const ScriptLines& lines = {});

// The failure of the soft failures recorded so far, from the `from`th on:
// none without any; "soft assertion failed: {message}" for one (the default
// message alone once); "{n} soft
// assertions failed: {texts joined by "; "}" for more. The first one's line,
// outcome failed.
std::optional<RunFailure> soft_failure_message(const RunContext& run, size_t from = 0);

// The failure that decides a phase: the recorded one, unless it is a
// requested stop and soft failures came before it (a stop never hides a
// failure already recorded); else the soft failures.
std::optional<RunFailure> deciding_failure(const std::optional<RunFailure>& recorded,
                                           const std::optional<RunFailure>& soft);

// The name the script gave the recorded step at `row`: the cleanup's steps
// are listed as "cleanup: {name}", the implicit step "cleanup" has none.
std::optional<std::string> declared_step_name(const RunContext& run, size_t row);

// "script error: {message}" with the script's line, outcome error; none
// without an error.
std::optional<RunFailure> format_error_with_line(const std::optional<ScriptError>& error);

// The run's failure as the script met it: a loss of the run's browser
// (its end, or its silence) recorded once the script had come to the end of
// the phase by itself, every call of it answered, changed nothing the
// script did, so it does not decide (none); the evidence not taken for it
// says why. Any other failure stays as it is. The caller has seen the
// phase's script end without an error of its own.
std::optional<RunFailure> failure_the_script_met(const RunContext& run, std::optional<RunFailure> failure);

// A run asked to stop after a step it never began has not shown what was
// asked: a passed run becomes an error, "step {name} never ran". A step is
// asked for by the name the script gave it. Anything else stays as it is.
void require_stop_step(const RunContext& run, RunResult& result);

// A browser run's dialogs are accepted again, without a prompt text; nothing
// on the desktop.
void reset_dialog_answers(RunContext& run);

}  // namespace mendrel::runner
