#pragma once
// The bookkeeping of a running test: steps and their offsets, the implicit
// first step, printed output under its size limit, operation failures made
// the run's failure, and evidence items under their byte budget with their
// part names.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "runner/vocabulary/control/step_error.hpp"
#include "runner/operations/run_context/run_context.hpp"
#include "runner/vocabulary/result/evidence_bytes.hpp"

namespace mendrel::runner {

// The marker that ends cut output.
inline constexpr std::string_view kOutputTruncated = "\n[output truncated]\n";
// The answer to every request once the run's phase is over.
inline constexpr std::string_view kRunEnded = "the run has ended";

// What a step the cleanup opens is named by: "cleanup: " and its name.
inline constexpr std::string_view kCleanupStepPrefix = "cleanup: ";

// Gives the live view, when there is one, the whole step list and the open
// step's start (none while no step is open).
void publish_steps_to_live(const RunContext& run);

// Opens a new step named `name`, leaving any open one as it is.
void begin_step(RunContext& run, std::string name);
// The same for a step whose work began at `began` (before it was known to
// be a step of its own): its offset and time count from then.
void begin_step(RunContext& run, std::string name, Clock::time_point began);
// Lists the open step as not run, for `reason` (a step that was opened for
// work that then never started), and closes it.
void skip_open_step(RunContext& run, std::string reason);
// Opens the last step again when none is open, or the step "start" when
// there is no step yet.
void ensure_open_step(RunContext& run);
// The same, an implicit "start" counting from `began`.
void ensure_open_step(RunContext& run, Clock::time_point began);
// Appends a printed text and a line feed, cut with a marker at the test's
// output limit.
void append_output(RunContext& run, std::string_view text);

// Whether work of the run that may run long on its own (masking a huge
// text) must end now: a stop was asked, or the phase deadline has passed.
std::function<bool()> run_work_over(const RunContext& run);

// A text of any length (a page's whole text) masked off the runtime, within
// the run's phase: none once the run must stop or the phase deadline has
// passed, so that masking a huge text never holds a run past its end.
boost::asio::awaitable<std::optional<std::string>> masked_within_run(const RunContext& run, std::string_view text);
// Makes an operation's error the run's failure (when it is the first) and
// gives the text to answer the script with: "{op}: {message}", or "the run
// has ended".
std::string fail_operation(RunContext& run, const StepError& error, std::string_view op,
                           std::optional<uint32_t> line);

struct EvidenceAdded {
    bool kept = false;
    uint64_t index = 0;  // when kept
};

// Keeps the item unless it does not fit the evidence budget; with `attach`
// the item's position joins the step's list. A kept item's bytes go to the
// run's evidence sink at once when it has one. Its bytes are a masked
// document's or an image's (EvidenceBytes), never a text that skipped the
// masking.
EvidenceAdded add_evidence_item(RunContext& run, uint64_t step, std::string part, EvidenceKind kind,
                                std::string_view media_type, EvidenceBytes data, bool attach);
// The same, always attached; whether it was kept.
bool add_evidence(RunContext& run, uint64_t step, std::string part, EvidenceKind kind, std::string_view media_type,
                  EvidenceBytes data);

// The part name of a new evidence item: "{NN}-{step slug}[-{label slug}].{ext}"
// with full evidence, else "{run id}-{count}". A name an earlier kept item
// has gets "-2", "-3", ... (the first free) before its extension.
std::string evidence_part_name(const RunContext& run, uint64_t step, const std::optional<std::string>& label,
                               std::string_view extension);

// Lower-case ASCII letters and digits, runs of anything else as one "-",
// at most 48 characters, "step" when nothing is left.
std::string part_slug(std::string_view text);

// Whole milliseconds of a non-negative duration (negative counts as 0).
uint64_t whole_ms(Clock::duration d);

}  // namespace mendrel::runner
