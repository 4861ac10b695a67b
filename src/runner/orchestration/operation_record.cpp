/*
 * Turns a finished operation into a trace record and, for input actions, a picture of what the
 * surface shows afterwards. The record is written first and its number kept, so the picture can be
 * attached once the capture has been waited for. Per-operation state in the run is emptied on the
 * way, ready for the next operation. A picture that cannot be had becomes a missing-evidence note
 * on the step, not an error.
 */
#include "runner/orchestration/operation_record.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/json_member.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/surfaces/common/screenshot.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/orchestration/action_summary.hpp"
#include "runner/operations/run_context/evidence_misses.hpp"
#include "runner/surfaces/page/page_answer.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/operations/run_context/step_evidence.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

bool surface_is_gone(const Surface& surface) {
    if (const auto* desk = surface.desktop()) return !desk->steps || !desk->steps->worker().is_open();
    const auto& page = surface.browser()->page;
    if (!page) return true;
    if (page->state && page->state->closed()) return true;
    // A page that has no connection object is not counted as gone.
    return page->connection && page->connection->is_closed();
}

void attach_trace_frame(RunTrace& trace, uint32_t seq, std::vector<uint8_t> picture) {
    trace.attach_frame(seq, std::move(picture));
}

namespace {

// The operations that answer an element's description: the trace notes it
// as found and shows its frame.
bool reports_found(std::string_view op) {
    const ScriptOperation* row = find_script_operation(op);
    return row && row->answers_element;
}

}  // namespace

asio::awaitable<void> record_operation(RunContext& run, std::string_view op, const std::vector<json::Json>& args,
                                       std::optional<uint32_t> line, Clock::time_point started,
                                       const ScriptReply& answer) {
    std::optional<std::string> soft = std::move(run.pending_soft_message);
    // A moved-from optional still holds a value, so without the reset the next operation would
    // find a message. This comes before the trace check so that runs without a trace are cleared
    // too.
    run.pending_soft_message.reset();
    if (!run.trace) co_return;

    TraceEntry entry;
    entry.step = run.steps.empty() ? 0 : run.steps.size() - 1;
    // Kept apart because the entry is moved into the trace before the notes on a missing frame
    // need its step.
    const uint64_t entry_step = entry.step;
    entry.op = std::string(op);
    auto summary = summarize_action(op, args);
    entry.selector = std::move(summary.selector);
    entry.arg = summary.arg ? std::move(summary.arg) : std::move(run.details.arg);
    entry.line = line;
    entry.offset_ms = whole_ms(started - run.run_started);

    // A soft assertion that fails still answers without an error; only the pending message tells
    // it from one that passed.
    if (op == kOpSoftAssert && !answer.is_error && soft) {
        entry.outcome = "failed";
        entry.error = std::move(soft);
    } else if (!answer.is_error) {
        entry.outcome = "passed";
    } else if (auto failure = run.control->failure()) {
        entry.outcome = failure->outcome == RunOutcome::Failed ? "failed" : "error";
        entry.error = failure->message;
    } else {
        entry.outcome = "error";
        entry.error = answer.error;
    }

    // Found stays unset unless the answer settles it: null from a find or wait-for means false, an
    // element's description means true.
    if (!run.details.no_found) {
        if (!answer.is_error && answer.value.is_null() && (op == kOpFind || op == kOpWaitFor))
            entry.found = false;
        else if (!answer.is_error && answer.value.is_object() && reports_found(op))
            entry.found = true;
    }
    // Taken for every operation, even when the answer names the frame instead, so that no value is
    // left for the next one.
    auto slot = run.in_frame_slot.take();
    if (reports_found(op)) {
        if (!answer.is_error)
            if (const std::string* frame = json::string_member(answer.value, "frame")) entry.in_frame = *frame;
    } else {
        entry.in_frame = std::move(slot);
    }
    entry.result = std::move(run.details.result);
    entry.page = run.details.page;
    entry.fallback = std::move(run.details.fallback);
    run.details = OperationDetails{};
    // Measured before the picture is taken, so the time spent on the frame does not count as the
    // operation's.
    entry.duration_ms = whole_ms(Clock::now() - started);

    const uint32_t seq = run.trace->record(std::move(entry));

    if (!run.surface) co_return;
    // Done after every recorded operation on a browser, not only after input actions.
    if (run.surface->browser()) co_await page_check(run, run.control->deadline());
    if (!is_input_action(op)) co_return;
    const uint64_t step = entry_step;
    if (surface_is_gone(*run.surface)) {
        note_missing_evidence(run, step, EvidenceKind::Frame, std::nullopt, "nothing left to picture: the page is closed");
        co_return;
    }
    const Surface surface = *run.surface;
    if (const auto* browser = surface.browser(); browser && browser->page)
        if (auto why = page_not_answering(*browser->page)) {
            note_missing_evidence(run, step, EvidenceKind::Frame, std::nullopt, not_taken_from(*why));
            co_return;
        }
    const auto frame_started = Clock::now();
    const auto frame_until = run.control->bounded(kTraceFrameBound);
    // An abort (the browser found not answering) ends the wait too. The
    // frame does not ask the page itself: a page that stops answering
    // right after the action is found by the next operation's own wait,
    // which tells it in that operation's words, whether or not the page
    // got to answer this picture first.
    auto raced =
        co_await (capture_page_screenshot(surface, kTraceFrameQuality) || run.control->sleep_until(frame_until));
    // Index 0 is the capture; anything else means the sleep ended first and the capture was
    // cancelled.
    if (raced.index() != 0) {
        note_missing_evidence(run, step, EvidenceKind::Frame, std::nullopt,
                              no_capture_by(*run.control, frame_started, frame_until));
        co_return;
    }
    auto& shot = std::get<0>(raced);
    if (!shot.ok()) {
        note_missing_evidence(run, step, EvidenceKind::Frame, std::nullopt, outcome_message_or_aborted(shot.error()));
        co_return;
    }
    // Checked again because the waits above let other code run, and complete_result takes the
    // trace out of the run.
    if (!run.trace) co_return;
    const std::string& bytes = shot.value();
    attach_trace_frame(*run.trace, seq, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace mendrel::runner
