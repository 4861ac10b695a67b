/*
 * Builds the whole summary as one string and only then writes it to the terminal. The header may
 * say "error" for a passed run that could not be written, while the later sentence about the
 * failed write still tells the run's own result. Step names and evidence labels are escaped as
 * they are added, line feeds included; the finished text is escaped once more as a whole, which
 * covers errors, notes, the message and the output.
 */
#include "agent/local/summary.hpp"

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "core/terminal_text.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace mendrel::agent {

namespace {

std::string_view result_word(runner::RunOutcome outcome) {
    switch (outcome) {
    case runner::RunOutcome::Passed: return "passed";
    case runner::RunOutcome::Failed: return "failed";
    case runner::RunOutcome::Error: return "error";
    }
    // Reached only by a value outside the enumerators, which then reads as an error and not as a
    // pass. Without a default case the compiler can warn when an enumerator is added and not
    // handled.
    return "error";
}

std::string_view step_word(runner::StepOutcome outcome) {
    switch (outcome) {
    case runner::StepOutcome::Passed: return "passed";
    case runner::StepOutcome::Failed: return "failed";
    case runner::StepOutcome::Error: return "error";
    case runner::StepOutcome::NotRun: return "not run";
    }
    return "error";
}

// The run's outcome in a sentence: "the run passed", "the run ended in an
// error".
std::string_view outcome_phrase(runner::RunOutcome outcome) {
    return outcome == runner::RunOutcome::Error ? "ended in an error" : result_word(outcome);
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx): "é" is the two bytes C3 A9
// and counts as 1.
size_t code_points(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The text without the white space at its end.
std::string_view trim_end(std::string_view text) {
    std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return {};
    // Only the end of the trimmed view is used, so the first line of the output keeps its indent:
    // for "  a \n" the view "a" begins at 2, and 2 + 1 keeps "  a".
    return text.substr(0, static_cast<size_t>(trimmed.data() + trimmed.size() - text.data()));
}

}  // namespace

std::string format_run_summary(const LocalRun& run, std::string_view engine, const runner::MaskedResult& masked,
                               const std::vector<runner::MissingEvidence>& missing,
                               const std::optional<std::string>& not_written, bool interrupted) {
    const runner::RunResult& result = *masked;
    // The cast drops the fraction: a timeout of 1500 ms would be shown as 1s.
    auto timeout_secs = std::chrono::duration_cast<std::chrono::seconds>(run.timeout).count();
    const runner::RunOutcome headed =
        not_written && result.result == runner::RunOutcome::Passed ? runner::RunOutcome::Error : result.result;
    std::string out = fmt::format("{}: {} in {} ms ({}, timeout {}s{})\n", run.name, result_word(headed),
                                  result.duration_ms, engine, timeout_secs,
                                  run.environment ? ", environment " + *run.environment : std::string());
    for (size_t i = 0; i < result.steps.size(); ++i) {
        const runner::Step& step = result.steps[i];
        // A name is one field of its line: even a line feed in it is shown
        // escaped, so no name can start a line of its own.
        std::string name = escape_controls(step.name, false);
        // Padded by code points, since a byte count would shift the columns after a non-ASCII
        // name. A name of 30 gets 2 blanks; one of 32 or more is neither padded nor cut, and the
        // test keeps 32 - n from wrapping around.
        if (size_t n = code_points(name); n < 32) name.append(32 - n, ' ');
        out += fmt::format("  {:02} {} {:>7} ms  {}", i + 1, name, step.duration_ms, step_word(step.result));
        // A line with its file is shown where the author finds it: the
        // file's own line, the one result.json gives beside it.
        auto file_line = step.file_line;
        if (!file_line && step.line && step.file) file_line = run.lines.file_line(*step.file, *step.line);
        // A step with a file line is taken to have its file too. The script's own line number is
        // shown only when no file line was found.
        if (file_line) out += fmt::format(" at {}:{}", *step.file, *file_line);
        else if (step.line) out += fmt::format(" (line {})", *step.line);
        if (step.error) out += ": " + *step.error;
        out += '\n';
    }
    if (!missing.empty()) out += "evidence missing:\n";
    // m.step counts from 0, so one is added to match the numbers of the step lines above: step 0
    // is shown as 01.
    for (const auto& m : missing) {
        out += fmt::format("  {:02} {}", m.step + 1, runner::evidence_kind_word(m.kind));
        if (m.label) out += " " + escape_controls(m.label->str(), false);
        out += ": " + m.reason.str() + "\n";
    }
    for (const auto& note : result.notes) out += note + "\n";
    if (result.message) out += *result.message + "\n";
    if (not_written)
        out += fmt::format("the run {}, but its result could not be written: {}\n",
                           interrupted ? std::string_view("was interrupted") : outcome_phrase(result.result),
                           *not_written);
    if (result.output) out += "--- output\n" + std::string(trim_end(*result.output)) + "\n";
    return escape_controls(out);
}

void print_run_summary(const LocalRun& run, std::string_view engine, const runner::MaskedResult& result,
                       const std::vector<runner::MissingEvidence>& missing,
                       const std::optional<std::string>& not_written, bool interrupted) {
    write_terminal(stdout, format_run_summary(run, engine, result, missing, not_written, interrupted));
}

}  // namespace mendrel::agent
