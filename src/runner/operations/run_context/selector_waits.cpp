/*
 * Waits for an element that may be described by several alternative selectors, and reports which
 * of them matched. Selectors are first checked against the run's surface. A single alternative is
 * then left to the surface's own wait, while several are polled here in rounds, in their given
 * order. The result is a found element, a note that it is gone, or an error; a match by a later
 * alternative is also recorded in the run's details and output.
 */
#include "runner/operations/run_context/selector_waits.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;

const char* wait_state_word(WaitState state) {
    switch (state) {
        case WaitState::Visible: return "visible";
        case WaitState::Present: return "attached";
        case WaitState::Hidden: return "hidden";
    }
    return "visible";
}

std::optional<StepError> check_browser_selectors(const RunContext& run, const SelectorAlternatives& alternatives) {
    for (const auto& alternative : alternatives) {
        if (auto refusal = refuse_desktop_selector(run.on_desktop(), alternative)) return StepError::error(*refusal);
    }
    return std::nullopt;
}

void note_selector_fallback(RunContext& run, const SelectorAlternatives& alternatives, size_t index) {
    // Index 0 is the primary, so there is nothing to note. The message counts from 1: index 1 is
    // printed as "#2".
    if (index == 0 || alternatives.size() < 2 || index >= alternatives.size()) return;
    run.details.fallback =
        SelectorFallback{selector_to_json(alternatives[0]), selector_to_json(alternatives[index]), index};
    append_output(run, fmt::format("selector fallback: matched #{} {} after primary {} missed", index + 1,
                                   describe_selector(alternatives[index]), describe_selector(alternatives[0])));
}

namespace {

// An element counts as visible unless its own flag says otherwise; an
// image match always does.
bool is_visible(const Located& found) {
    if (const auto* page = found.page()) return page->element.visible;
    if (const auto* desk = found.desktop()) return desk->element.visible;
    return true;
}

}  // namespace

asio::awaitable<StepResult<WaitOutcome>> wait_for_selector(Clock::time_point deadline, RunContext& run,
                                                           const SelectorAlternatives& alternatives,
                                                           WaitState state, std::optional<Clock::time_point> set_at) {
    if (auto refusal = check_browser_selectors(run, alternatives)) co_return std::move(*refusal);
    if (!run.surface || alternatives.empty()) co_return StepError::error("no page is open");
    // A copy, so the whole wait stays with one surface even if run.surface is assigned during an
    // await.
    const Surface surface = *run.surface;
    const TestFiles& files = run.test->files;

    if (alternatives.size() == 1) {
        auto waited = co_await surface.wait_for(deadline, alternatives[0], files, state, set_at);
        if (!waited.ok()) co_return std::move(waited).error();
        // An empty result without an error is reported as gone, whatever state was asked for.
        if (state == WaitState::Hidden || !waited.value()) co_return WaitOutcome(WaitGone{alternatives[0]});
        co_return WaitOutcome(WaitFound{std::move(*waited.value()), alternatives[0]});
    }

    // Used only for the time told in the failure text; the polling itself goes by `deadline`.
    const auto start = set_at.value_or(Clock::now());
    // As in a single wait: the first round is whole, later ones end at the
    // deadline.
    for (bool first = true;; first = false) {
        // This is the run's own limit, apart from the wait's `deadline`, and it ends the wait as
        // aborted rather than as a failed step.
        if (run.control->check_deadline()) co_return StepError::aborted();
        // With no bound on the first round, each alternative can get a real look even when
        // `deadline` has already passed on entry.
        const auto until = first ? Clock::time_point::max() : deadline;
        if (state == WaitState::Hidden) {
            bool present = false;
            for (const auto& alternative : alternatives) {
                auto found = co_await surface.locate(alternative, files, until);
                if (!found.ok()) co_return std::move(found).error();
                // One visible alternative is enough to keep waiting. An element that is attached
                // but not visible counts as hidden.
                if (found.value() && is_visible(*found.value())) {
                    present = true;
                    break;
                }
            }
            if (!present) co_return WaitOutcome(WaitGone{alternatives[0]});
        } else {
            // When several alternatives match in the same round, the earliest wins. For Visible,
            // one that is found but not visible is passed over and the next is tried.
            for (size_t i = 0; i < alternatives.size(); ++i) {
                auto found = co_await surface.locate(alternatives[i], files, until);
                if (!found.ok()) co_return std::move(found).error();
                if (!found.value()) continue;
                if (state == WaitState::Visible && !is_visible(*found.value())) continue;
                note_selector_fallback(run, alternatives, i);
                co_return WaitOutcome(WaitFound{std::move(*found.value()), alternatives[i]});
            }
        }
        // Read after the round, so a match found in the last round still counts even if the
        // deadline passed meanwhile.
        const auto now = Clock::now();
        if (now >= deadline) {
            co_return StepError::fail(fmt::format("{} did not become {} within {}",
                                                  alternatives_text(alternatives), wait_state_word(state),
                                                  wait_budget_text(start, deadline)));
        }
        // Pauses 100 ms between rounds, or less near the end: with 40 ms left it sleeps 40 and
        // then makes one more round before failing.
        co_await Clock::sleep_until(std::min(deadline, now + std::chrono::milliseconds(100)));
    }
}

}  // namespace mendrel::runner
