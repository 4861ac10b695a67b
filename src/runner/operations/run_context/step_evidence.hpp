#pragma once
// A step's evidence: closing the step, the screenshot and the snapshot
// document taken for it, and the closing of the open step when a phase of
// the run ends.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/json.hpp"
#include "runner/vocabulary/control/step_error.hpp"
#include "runner/operations/run_context/run_context.hpp"

namespace mendrel::runner {

// Each capture of a step's evidence (and the bring-forward before them)
// gives up after this long, and at the run's end bound at the latest.
inline constexpr std::chrono::seconds kEvidenceCaptureBound{10};

// The snapshot document: the surface's page object (url, title, the page
// list) with the accessibility tree as its member "tree", replacing any
// member of that name.
json::Json snapshot_document(json::Json pages, json::Json tree);

// The text of a snapshot part: two spaces of indentation per level, every
// member and element on a line of its own, members in ascending byte order
// of their keys, "{}" and "[]" for empty ones, non-ASCII characters as they
// are, and no newline after the closing brace.
std::string snapshot_json_text(const json::Json& document);

// The surface's picture by `until`: PNG without a quality, JPEG at the
// quality with one; none when the capture failed or `until` came first.
boost::asio::awaitable<std::optional<std::string>> bounded_screenshot(const Surface& surface,
                                                                      std::optional<uint32_t> quality,
                                                                      Clock::time_point until);

// Files a picture of the surface as screenshot evidence of step `step`: a
// PNG, or a JPEG at quality 60 when the PNG does not fit the evidence
// budget; whatever fails or does not fit is left out.
boost::asio::awaitable<void> file_screenshot(RunContext& run, const Surface& surface, uint64_t step,
                                             const std::optional<std::string>& label);

struct SnapshotTimedOut {};
// The snapshot document, the surface's error, or the limit passed.
using SnapshotTree = std::variant<json::Json, StepError, SnapshotTimedOut>;

// The tree and then the page object of the surface, by `until`.
// Bounded by `until`, and by the run's abort when a control is given.
boost::asio::awaitable<SnapshotTree> snapshot_tree(const Surface& surface, Clock::time_point until,
                                                   const RunControl* control = nullptr);

// The browser run's page check: the page the page list selected becomes the
// run's page, and it comes to the front when pages opened or it changed.
// Never fails; gives up at `until`.
boost::asio::awaitable<void> page_check(RunContext& run, Clock::time_point until);

// Returns once a picture left unanswered for kPageAnswerLimit has led to
// the surface's page being found not answering (the page is asked then,
// within `until`); never while it answers (a large page is slow to
// picture, not stopped), nor for a surface without a page. Raced beside a
// picture's wait.
boost::asio::awaitable<void> question_silent_page(const Surface& surface, Clock::time_point until);

// Closes the last step (duration, outcome, error, line), tells the live
// view, and takes the step's evidence when the evidence mode asks for it.
// Needs an open step. Never fails.
boost::asio::awaitable<void> finish_step(RunContext& run, StepOutcome outcome, std::optional<std::string> error,
                                         std::optional<uint32_t> line);

// The screenshot (PNG, else a JPEG at quality 60 when the PNG does not fit
// the budget) and the snapshot document of step `step`; whatever fails or
// does not fit is left out.
boost::asio::awaitable<void> take_step_evidence(RunContext& run, uint64_t step);

// Closes the open step at the end of a phase: as passed without a failure
// or for a requested stop, else (reopening the last step, or opening
// "start") with the failure.
boost::asio::awaitable<PhaseOutcome> evidence_step_task(RunContext& run, const std::optional<RunFailure>& failure);

// A run outcome as a step outcome.
StepOutcome step_outcome_of(RunOutcome outcome);

}  // namespace mendrel::runner
