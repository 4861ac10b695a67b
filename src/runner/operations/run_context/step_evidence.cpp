#include "runner/mask/text_masker.hpp"
#include "runner/operations/run_context/step_evidence.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "core/heavy_pool.hpp"
#include "core/log_event.hpp"
#include "core/off_runtime.hpp"
#include "runner/engines/browser/browser_life.hpp"
#include "runner/engines/cdp/connection.hpp"
#include "runner/surfaces/page/context/page_switch.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/surfaces/page/page_answer.hpp"
#include "runner/surfaces/common/screenshot.hpp"
#include "runner/vocabulary/result/result_json.hpp"
#include "runner/vocabulary/result/run_helpers.hpp"
#include "runner/vocabulary/result/snapshot_masking.hpp"
#include "runner/operations/run_context/evidence_misses.hpp"
#include "runner/operations/run_context/run_record.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

json::Json snapshot_document(json::Json pages, json::Json tree) {
    json::Json doc = pages.is_object() ? std::move(pages) : json::Json::object();
    doc["tree"] = std::move(tree);
    return doc;
}

// The value tree keeps object members sorted by key, so the compact text is
// already in key order; indenting it keeps that order.
std::string snapshot_json_text(const json::Json& document) { return indent_json_text(json::write(document)); }

StepOutcome step_outcome_of(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Passed: return StepOutcome::Passed;
        case RunOutcome::Failed: return StepOutcome::Failed;
        case RunOutcome::Error: return StepOutcome::Error;
    }
    return StepOutcome::Error;
}

namespace {

asio::awaitable<SnapshotTree> snapshot_stages(const Surface& surface) {
    auto tree = co_await surface.snapshot();
    if (!tree.ok()) co_return SnapshotTree(std::move(tree).error());
    json::Json pages = co_await surface.pages();
    co_return SnapshotTree(snapshot_document(std::move(pages), std::move(tree).value()));
}

// A run with an evidence sink writes each item to its file as it is kept:
// off the runtime.
asio::awaitable<bool> keep_evidence(RunContext& run, uint64_t step, std::string part, EvidenceKind kind,
                                    std::string_view media_type, EvidenceBytes data) {
    if (!run.options->evidence_sink)
        co_return add_evidence(run, step, std::move(part), kind, media_type, std::move(data));
    auto keep = [&] { return add_evidence(run, step, std::move(part), kind, media_type, std::move(data)); };
    co_return co_await off_runtime(heavy_pool(), keep);
}

// Whether the step's outcome calls for its evidence, by the run's mode.
bool evidence_wanted(const RunContext& run, StepOutcome outcome) {
    if (run.options->full_evidence) return true;
    switch (run.test->evidence) {
        case documents::EvidenceMode::always: return true;
        case documents::EvidenceMode::off: return false;
        case documents::EvidenceMode::failure:
        case documents::EvidenceMode::trace: return outcome != StepOutcome::Passed;
    }
    return false;
}

bool takes_evidence(const RunContext& run, StepOutcome outcome) {
    // An aborted run takes nothing more: it ends now.
    return !run.control->aborted() && evidence_wanted(run, outcome);
}

}  // namespace

asio::awaitable<void> question_silent_page(const Surface& surface, Clock::time_point until) {
    const auto* browser = surface.browser();
    std::shared_ptr<Page> page = browser ? browser->page : nullptr;
    // Asked each second: a page busy a while ago may have stopped since.
    while (page && Clock::now() < until) {
        co_await Clock::sleep_until(std::min(until, Clock::now() + kPageAnswerLimit));
        if (!co_await page_answers(*page, until)) co_return;
    }
    const Watch<uint64_t> never{0};
    co_await never.changed(0);
}

namespace {

// A picture, or why there is none.
struct Shot {
    std::optional<std::string> bytes;
    std::string reason;
};

// Why the surface's page no longer answers, when it is such a page.
std::optional<std::string> surface_not_answering(const Surface& surface) {
    const auto* browser = surface.browser();
    if (!browser || !browser->page) return std::nullopt;
    return page_not_answering(*browser->page);
}

// Bounded by `until`, and by the run's abort when a control is given. A
// page known not to answer is not asked; one that leaves a picture
// unanswered for the whole capture bound is known so from then on.
asio::awaitable<Shot> capture_by(const Surface& surface, std::optional<uint32_t> quality, Clock::time_point until,
                                 const RunControl* control = nullptr) {
    if (auto why = surface_not_answering(surface)) co_return Shot{std::nullopt, not_taken_from(*why)};
    const auto started = Clock::now();
    // Named first: a conditional inside the awaited expression is
    // destroyed twice by the compiler.
    asio::awaitable<void> bound = control ? control->sleep_until(until) : Clock::sleep_until(until);
    auto raced = co_await (capture_page_screenshot(surface, quality) || std::move(bound) ||
                           question_silent_page(surface, until));
    // The question found the page not answering; its mark may already be
    // lifted again, the picture still not taken.
    if (raced.index() == 2) {
        auto why = surface_not_answering(surface);
        co_return Shot{std::nullopt, not_taken_from(why ? *why : kPageNotAnswering)};
    }
    if (raced.index() != 0) {
        if (until - started >= kEvidenceCaptureBound && (!control || !control->aborted()))
            if (const auto* browser = surface.browser(); browser && browser->page)
                co_await mark_not_answering(*browser->page, fmt::format("the page did not answer a screenshot within {}s",
                                                                        kEvidenceCaptureBound.count()));
        co_return Shot{std::nullopt,
                       control ? no_capture_by(*control, started, until) : no_capture_within(until - started)};
    }
    auto& shot = std::get<0>(raced);
    if (!shot.ok()) co_return Shot{std::nullopt, outcome_message_or_aborted(shot.error())};
    co_return Shot{std::move(shot).value(), {}};
}

}  // namespace

asio::awaitable<std::optional<std::string>> bounded_screenshot(const Surface& surface,
                                                               std::optional<uint32_t> quality,
                                                               Clock::time_point until) {
    co_return (co_await capture_by(surface, quality, until)).bytes;
}

namespace {

// The run's message of its browser once that has ended or stopped
// answering. A connection already closed is a browser on its way out whose
// end the run may not have heard of yet: that is waited for, until `until`,
// so that the reason names how it ended whichever the run heard of first.
asio::awaitable<std::optional<std::string>> browser_lost(const RunContext& run, Clock::time_point until) {
    const auto& life = run.browser_life;
    if (!life) co_return std::nullopt;
    const auto* browser = run.surface ? run.surface->browser() : nullptr;
    const bool closed = browser && browser->context && browser->context->connection &&
                        browser->context->connection->is_closed();
    if (!life->lost() && closed) (void)co_await (life->wait_lost() || run.control->sleep_until(until));
    if (auto how = life->lost()) co_return fmt::format("browser: {}", *how);
    co_return std::nullopt;
}

}  // namespace

asio::awaitable<void> file_screenshot(RunContext& run, const Surface& surface, uint64_t step,
                                      const std::optional<std::string>& label) {
    log_event(spdlog::level::debug, "mdr_runner::evidence", "taking a screenshot",
              {{"step", step}, {"label", TextMasker::cut(run.secrets, label.value_or(""))}});
    auto png =
        co_await capture_by(surface, std::nullopt, run.control->bounded(kEvidenceCaptureBound), run.control.get());
    if (!png.bytes) {
        // A browser that went meanwhile is the reason, however the capture
        // itself met its going.
        auto lost = co_await browser_lost(run, run.control->bounded(kEvidenceCaptureBound));
        note_missing_evidence(run, step, EvidenceKind::Screenshot, label,
                              lost ? not_taken_from(*lost) : std::move(png.reason));
        co_return;
    }
    auto part = evidence_part_name(run, step, label, "png");
    if (co_await keep_evidence(run, step, std::move(part), EvidenceKind::Screenshot, "image/png",
                               EvidenceBytes::image(std::move(*png.bytes))))
        co_return;
    const std::string over = over_evidence_limit(run.bounds().max_evidence);
    auto jpeg = co_await capture_by(surface, 60u, run.control->bounded(kEvidenceCaptureBound), run.control.get());
    if (!jpeg.bytes) {
        note_missing_evidence(run, step, EvidenceKind::Screenshot, label,
                              fmt::format("{}; the smaller JPEG: {}", over, jpeg.reason));
        co_return;
    }
    auto jpg_part = evidence_part_name(run, step, label, "jpg");
    if (!co_await keep_evidence(run, step, std::move(jpg_part), EvidenceKind::Screenshot, "image/jpeg",
                                EvidenceBytes::image(std::move(*jpeg.bytes))))
        note_missing_evidence(run, step, EvidenceKind::Screenshot, label, over);
}

asio::awaitable<SnapshotTree> snapshot_tree(const Surface& surface, Clock::time_point until,
                                            const RunControl* control) {
    asio::awaitable<void> bound = control ? control->sleep_until(until) : Clock::sleep_until(until);
    auto raced = co_await (snapshot_stages(surface) || std::move(bound));
    if (raced.index() != 0) co_return SnapshotTree(SnapshotTimedOut{});
    co_return std::move(std::get<0>(raced));
}

asio::awaitable<void> page_check(RunContext& run, Clock::time_point until) {
    if (!run.surface) co_return;
    auto* browser = std::get_if<Surface::Browser>(&run.surface->kind);
    if (!browser || !browser->context) co_return;
    // Most operations find nothing to change: they skip the bounded wait,
    // whose timer is a good part of a quick operation's own time.
    const auto change = browser->context->pages->front_change();
    // A page known not to answer is not waited on to come forward.
    const bool silent = browser->page && page_not_answering(*browser->page);
    if ((change.switch_to || change.opened_since) && !silent)
        co_await (bring_to_front(*browser->context) || run.control->sleep_until(until));
    if (auto page = browser->context->current_page()) browser->page = std::move(page);
}

asio::awaitable<void> take_step_evidence(RunContext& run, uint64_t step) {
    if (!run.surface) co_return;
    // Nothing of a page known not to answer, or of a browser gone, is
    // waited for: what it would have given is listed, with why.
    std::optional<std::string> why = surface_not_answering(*run.surface);
    if (!why) why = co_await browser_lost(run, run.control->bounded(kEvidenceCaptureBound));
    if (why) {
        note_missing_evidence(run, step, EvidenceKind::Screenshot, std::nullopt, not_taken_from(*why));
        note_missing_evidence(run, step, EvidenceKind::Snapshot, std::nullopt, not_taken_from(*why));
        co_return;
    }
    co_await page_check(run, run.control->bounded(kEvidenceCaptureBound));
    const Surface surface = *run.surface;

    const auto shot_started = Clock::now();
    co_await file_screenshot(run, surface, step, std::nullopt);

    why = surface_not_answering(surface);
    if (!why) why = co_await browser_lost(run, run.control->bounded(kEvidenceCaptureBound));
    if (why) {
        note_missing_evidence(run, step, EvidenceKind::Snapshot, std::nullopt, not_taken_from(*why));
        co_return;
    }
    const auto started = Clock::now();
    const auto until = run.control->bounded(kEvidenceCaptureBound);
    auto tree = co_await snapshot_tree(surface, until, run.control.get());
    if (auto* doc = std::get_if<json::Json>(&tree)) {
        // Masked here, once: the finished result leaves evidence bytes alone.
        // The tree of a large page is megabytes of text: masked and written
        // off the runtime, and within the capture's bound, as its texts may
        // be megabytes of escapes.
        const std::function<bool()> over = [&run, until] {
            return run.control->aborted() || Clock::now() >= until;
        };
        auto masked =
            co_await off_runtime(heavy_pool(), [&] { return DocumentMasker::snapshot_until(run.secrets, *doc, over); });
        if (!masked) {
            note_missing_evidence(run, step, EvidenceKind::Snapshot, std::nullopt,
                                  no_capture_by(*run.control, started, until));
            co_return;
        }
        EvidenceBytes text = std::move(*masked);
        log_event(spdlog::level::debug, "mdr_runner::evidence", "step evidence taken",
                  {{"step", step},
                   {"screenshot_ms", whole_ms(started - shot_started)},
                   {"snapshot_ms", whole_ms(Clock::now() - started)}});
        auto part = evidence_part_name(run, step, std::nullopt, "snapshot.json");
        if (!co_await keep_evidence(run, step, std::move(part), EvidenceKind::Snapshot, "application/json",
                                 std::move(text)))
            note_missing_evidence(run, step, EvidenceKind::Snapshot, std::nullopt,
                                  over_evidence_limit(run.bounds().max_evidence));
    } else if (auto* error = std::get_if<StepError>(&tree)) {
        note_missing_evidence(run, step, EvidenceKind::Snapshot, std::nullopt, outcome_message_or_aborted(*error));
    } else {
        note_missing_evidence(run, step, EvidenceKind::Snapshot, std::nullopt,
                              no_capture_by(*run.control, started, until));
    }
}

asio::awaitable<void> finish_step(RunContext& run, StepOutcome outcome, std::optional<std::string> error,
                                  std::optional<uint32_t> line) {
    if (run.steps.empty()) co_return;
    const uint64_t index = run.steps.size() - 1;
    Step& step = run.steps.back();
    step.duration_ms = whole_ms(Clock::now() - run.step_started);
    step.result = outcome;
    step.error = std::move(error);
    step.line = line;
    run.step_open = false;
    publish_steps_to_live(run);
    if (takes_evidence(run, outcome)) {
        co_await take_step_evidence(run, index);
    } else if (run.control->aborted() && evidence_wanted(run, outcome) && run.surface) {
        // An aborted run ends now and takes nothing more: what the step
        // would have had is listed, with the abort's reason.
        const auto failure = run.control->failure();
        const auto lost = run.browser_life ? run.browser_life->lost() : std::nullopt;
        const std::string why = not_taken_from(lost                ? fmt::format("browser: {}", *lost)
                                               : failure           ? failure->message
                                                                   : std::string("the run was stopped"));
        note_missing_evidence(run, index, EvidenceKind::Screenshot, std::nullopt, why);
        note_missing_evidence(run, index, EvidenceKind::Snapshot, std::nullopt, why);
    }
}

asio::awaitable<PhaseOutcome> evidence_step_task(RunContext& run, const std::optional<RunFailure>& failure) {
    if (!failure || failure->stopped) {
        if (run.step_open) co_await finish_step(run, StepOutcome::Passed, std::nullopt, std::nullopt);
        co_return PhaseOutcome{StepOutcome::Passed, failure ? std::optional(failure->message) : std::nullopt};
    }
    ensure_open_step(run);
    const StepOutcome outcome = step_outcome_of(failure->outcome);
    if (run.step_open) co_await finish_step(run, outcome, failure->message, failure->line);
    co_return PhaseOutcome{outcome, failure->message};
}

}  // namespace mendrel::runner
