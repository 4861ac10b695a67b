// expectText, the dispatcher's own checkpoint (the others are bound to the
// checkpoints as they are), waits until an element's text (or the
// whole surface's) holds an expected text.

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/operations/checkpoints/checkpoint_polls.hpp"
#include "runner/operations/checkpoints/checkpoints.hpp"
#include "runner/vocabulary/api_text/option_checks.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/operations/dispatch/operations.hpp"
#include "runner/surfaces/common/element_info.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/operations/run_context/run_record.hpp"
#include "runner/operations/run_context/selector_waits.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner::dispatch {

namespace asio = boost::asio;
using json::Json;

namespace {

// Caps the expected and the found text quoted in a failure message; the comparison itself uses the
// full texts.
constexpr size_t kShown = 200;

// What one read gave: the text and the alternative it came from (none for
// the whole surface).
struct Candidate {
    std::string text;
    std::optional<size_t> position;
};

}  // namespace

OpAnswer handle(Op<kOpExpectText>, RunContext& run, const Args& args) {
    std::optional<SelectorAlternatives> alternatives;
    // Left empty when the call names no selector, which makes every round below read the whole
    // surface instead of an element.
    if (const SelectorAlternatives* read = args.selectors(0)) alternatives = *read;
    const std::string expected = args.at(1).get<std::string>();
    const Json& options = *args.options();
    const std::optional<double> timeout = option_timeout(options);
    const bool exact = json::true_member(options, "exact");
    auto surface_checked = checkpoint::surface_of(run);
    if (!surface_checked.ok()) co_return std::move(surface_checked).error();
    const Surface surface = *surface_checked.value();

    const auto deadline = wait_deadline(*run.control, timeout);
    // These two outlive the rounds, since they decide which failure is reported: the text read
    // last, and whether any round met a hidden element.
    std::optional<std::string> last_text;
    bool seen_hidden = false;
    for (bool first = true;; first = false) {
        // The first look comes without a pause, so the text is read at least once before the wait
        // can run out. Leaving the loop here leads to the failure messages; every other way out
        // returns directly.
        if (!first && !co_await checkpoint::pause_before_next(deadline, kCheckpointInterval)) break;
        if (run.control->check_deadline()) co_return StepError::aborted();
        std::optional<Candidate> candidate;
        if (!alternatives) {
            auto read = co_await read_element_text(surface, nullptr, run.secrets);
            if (read.ok()) {
                // A read that ends in Fail is no verdict yet: the candidate stays empty and the
                // next round tries again. Errors of another kind end the call at once.
                candidate = Candidate{std::move(read).value(), std::nullopt};
            } else if (read.error().kind != StepError::Kind::Fail) {
                co_return std::move(read).error();
            }
        } else {
            // The first alternative that is found, visible and readable supplies the round's text,
            // even if that text does not match. With "Saving" under the first and "Saved" under
            // the second, an expected "Saved" is not met while the first stays readable.
            for (size_t i = 0; i < alternatives->size() && !candidate; ++i) {
                auto found = co_await surface.locate((*alternatives)[i], run.test->files);
                if (!found.ok()) co_return std::move(found).error();
                if (!found.value()) continue;
                if (!checkpoint::counts_as_visible(*found.value())) {
                    seen_hidden = true;
                    continue;
                }
                checkpoint::note_element_frame(run, *found.value());
                auto read = co_await read_element_text(surface, &*found.value(), run.secrets);
                if (read.ok()) {
                    candidate = Candidate{std::move(read).value(), i};
                } else if (read.error().kind != StepError::Kind::Fail) {
                    co_return std::move(read).error();
                }
            }
        }
        if (!candidate) continue;
        // Masking precedes the comparison, so the text compared, returned and kept for the failure
        // message is the masked one.
        auto masked = co_await masked_within_run(run, candidate->text);
        if (!masked) co_return StepError::aborted();
        std::string text = std::move(*masked);
        if (compare_texts(text, expected, exact)) {
            // Noted only on a match, so rounds that read some other text leave no fallback note.
            if (candidate->position) note_selector_fallback(run, *alternatives, *candidate->position);
            co_return Json(std::move(text));
        }
        last_text = std::move(text);
    }

    std::string where;
    if (alternatives) {
        where = "in " + alternatives_text(*alternatives);
    } else {
        where = surface.browser() ? "in page" : "in active window";
    }
    // Masked in full before it is shortened: a cut through the middle of a secret could leave a
    // piece the masker no longer recognises.
    const std::string shown = quote_text(shorten_text(TextMasker::whole(run.secrets, expected).take(), kShown));
    const char* exactly = exact ? "exact " : "";
    // The most telling reason comes first: a text that was read in any round outranks a hidden
    // element, and that outranks no match at all. An element that was hidden at first and later
    // showed the wrong text is thus reported by its text.
    if (last_text)
        co_return StepError::fail(
            fmt::format("expected {}{} {}, got {}", exactly, shown, where, quote_text(shorten_text(*last_text, kShown))));
    // With no selector there is no element to call hidden or missing, so a surface that never gave
    // a text is reported as an empty one.
    if (!alternatives) co_return StepError::fail(fmt::format("expected {} {}, got \"\"", shown, where));
    const std::string selectors = alternatives_text(*alternatives);
    if (seen_hidden)
        co_return StepError::fail(fmt::format("expected {} {}, but {} was not visible", shown, where, selectors));
    co_return StepError::fail(fmt::format("expected {} {}, but no element matched {}", shown, where, selectors));
}

}  // namespace mendrel::runner::dispatch
