/*
 * Words a run's failures and picks the one that decides a phase. Soft failures are folded into a
 * single failure, which deciding_failure weighs against a recorded one; declared_step_name undoes
 * the cleanup prefix so that require_stop_step can match a step by its script name. The run is
 * only read here, except that reset_dialog_answers changes its browser's dialog answer and
 * require_stop_step may rewrite a passed result.
 */
#include "runner/orchestration/run_outcome.hpp"

#include <span>

#include <fmt/format.h>

#include "runner/engines/browser/browser_life.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

std::string soft_failure_text(const SoftFailure& failure, const ScriptLines& lines) {
    if (auto at = failure.line ? lines.place(*failure.line) : std::nullopt) {
        if (failure.step) return fmt::format("[{} at {}] {}", *failure.step, at->text(), failure.message);
        return fmt::format("[at {}] {}", at->text(), failure.message);
    }
    // Reached without a line, or when the sources give no place for it; the bare line number is
    // then told instead.
    if (failure.step && failure.line) return fmt::format("[{} line {}] {}", *failure.step, *failure.line, failure.message);
    if (failure.step) return fmt::format("[{}] {}", *failure.step, failure.message);
    if (failure.line) return fmt::format("[line {}] {}", *failure.line, failure.message);
    return failure.message;
}

std::optional<RunFailure> soft_failure_message(const RunContext& run, size_t from) {
    // Also guards the subtraction below, which would wrap round for a `from` past the end.
    if (from >= run.soft_failures.size()) return std::nullopt;
    const std::span<const SoftFailure> all(run.soft_failures.data() + from, run.soft_failures.size() - from);
    std::string message;
    if (all.size() == 1) {
        // Without a message of its own the check's default text says it all.
        message = all[0].message == kSoftAssertionFailed
                      ? all[0].message
                      : fmt::format("{}: {}", kSoftAssertionFailed, all[0].message);
    } else {
        std::string joined;
        for (const auto& f : all) {
            if (!joined.empty()) joined += "; ";
            joined += soft_failure_text(f, run.test->lines);
        }
        message = fmt::format("{} soft assertions failed: {}", all.size(), joined);
    }
    // A single failure's text leaves out its step and line; the line still travels in this field.
    return RunFailure{std::move(message), all[0].line, false, RunOutcome::Failed};
}

std::optional<RunFailure> deciding_failure(const std::optional<RunFailure>& recorded,
                                           const std::optional<RunFailure>& soft) {
    // With a recorded stop and no soft failure the stop decides; with neither, the empty `soft` is
    // returned.
    if (recorded && (!recorded->stopped || !soft)) return recorded;
    return soft;
}

std::optional<std::string> declared_step_name(const RunContext& run, size_t row) {
    if (row >= run.steps.size()) return std::nullopt;
    const std::string& name = run.steps[row].name;
    // The prefix is cut by row, not by name: with cleanup starting at row 2, "cleanup: x" at row 0
    // keeps its whole name, while at row 2 it gives "x".
    if (!run.cleanup_steps_from || row < *run.cleanup_steps_from) return name;
    if (!name.starts_with(kCleanupStepPrefix)) return std::nullopt;
    return name.substr(kCleanupStepPrefix.size());
}

std::optional<RunFailure> format_error_with_line(const std::optional<ScriptError>& error) {
    if (!error) return std::nullopt;
    return RunFailure{fmt::format("script error: {}", error->message), error->line, false, RunOutcome::Error};
}

std::optional<RunFailure> failure_the_script_met(const RunContext& run, std::optional<RunFailure> failure) {
    if (!failure || failure->stopped || run.call_refused || !run.browser_life) return failure;
    const auto lost = run.browser_life->lost();
    // The loss is recognised by its exact text, so this format must stay equal to the one the
    // failure was recorded with.
    if (lost && failure->message == fmt::format("browser: {}", *lost)) return std::nullopt;
    return failure;
}

void reset_dialog_answers(RunContext& run) {
    if (!run.surface) return;
    const auto* browser = run.surface->browser();
    if (!browser || !browser->context || !browser->context->events) return;
    browser->context->events->set_dialog_answer(DialogAnswer{true, std::nullopt});
}

void require_stop_step(const RunContext& run, RunResult& result) {
    const auto& stop = run.options->stop_after_step;
    if (!stop || result.result != RunOutcome::Passed) return;
    // Step names are recorded masked: so is the name asked for.
    const std::string name = TextMasker::whole(run.secrets, *stop).take();
    // A row without a declared name compares unequal to any name, so the implicit cleanup step
    // can't satisfy the request.
    for (size_t row = 0; row < run.steps.size(); ++row)
        if (declared_step_name(run, row) == name) return;
    result.result = RunOutcome::Error;
    result.message = fmt::format("step {} never ran", name);
}

}  // namespace mendrel::runner
