// The checkpoint entry and the checkpoints of addresses and elements:
// expectUrl, expectVisible and expectHidden. Each checks its arguments,
// fixes its deadline, then looks once per interval until its condition
// holds; the look always runs at least once, and the run's own end stops it
// at the start of any look.

#include "runner/operations/checkpoints/checkpoints.hpp"

#include <fmt/format.h>

#include "core/json_member.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/operations/checkpoints/checkpoint_options.hpp"
#include "runner/operations/checkpoints/checkpoint_polls.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/common/element_info.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/operations/run_context/selector_waits.hpp"
#include "runner/vocabulary/result/trace.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"
#include "runner/vocabulary/api_text/option_checks.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

// The expectations' timeout as the operations table declares its default.
static_assert(std::chrono::milliseconds(kDefaultWait).count() == script_op::kExpectTimeoutMs,
              "the expectations wait as long as their timeout's default says");

namespace asio = boost::asio;
using json::Json;
using namespace checkpoint;

namespace {

// The limit given to shorten_text for each of the two addresses in a failure message.
constexpr size_t kShown = 200;
// Both texts take the selectors and then the time waited. They are chosen at run time through
// fmt::runtime, so their placeholders must stay alike.
constexpr const char* kRemainedHidden = "expected {} to be visible within {}, but it remained hidden";
constexpr const char* kNotFound = "expected {} to be visible within {}, but no matching element was found";

}  // namespace

// Succeeds with the masked address as its value. Without "exact" the expected text may stand
// anywhere in it, and an empty one is contained in any address.
asio::awaitable<StepResult<Json>> checkpoint::handle(Op<kOpExpectUrl>, RunContext& run, const CallArgs& args) {
    auto surface = surface_of(run);
    if (!surface.ok()) co_return std::move(surface).error();
    const std::string expected = args.at(0).get<std::string>();
    const Json& options = *args.options();
    const bool exact = json::true_member(options, "exact");

    // Fixed once before the first look, so the time spent reading the address counts against the
    // timeout.
    const auto deadline = wait_deadline(*run.control, option_timeout(options));
    // A shared pointer of its own keeps the page object alive across the awaits below.
    const std::shared_ptr<Page> page = surface.value()->browser()->page;
    // Declared outside the loop so that the failure message can quote the address of the last
    // look.
    std::string actual;
    for (bool first = true;; first = false) {
        if (!first && !co_await pause_before_next(deadline, kCheckpointInterval)) break;
        // The end of the run is reported as aborted, apart from the failure given when this
        // checkpoint's own deadline passes.
        if (run.control->check_deadline()) co_return StepError::aborted();
        auto url = co_await page_url(*page);
        if (!url.ok()) co_return std::move(url).error();
        // Masked before the comparison, so the match, the returned value and the failure message
        // all use the same text.
        actual = TextMasker::whole(run.secrets, url.value()).take();
        const bool holds = exact ? actual == expected : actual.find(expected) != std::string::npos;
        if (holds) co_return Json(actual);
    }
    // The expected text is masked before it is shortened, as a cut could leave part of a secret
    // that the masker no longer recognizes.
    co_return StepError::fail(fmt::format(fmt::runtime(exact ? "expected URL equal to {}, got {}" : "expected URL containing {}, got {}"),
                                          shorten_text(TextMasker::whole(run.secrets, expected).take(), kShown),
                                          shorten_text(actual, kShown)));
}

asio::awaitable<StepResult<Json>> checkpoint::handle(Op<kOpExpectVisible>, RunContext& run, const CallArgs& args) {
    auto surface_checked = surface_of(run);
    if (!surface_checked.ok()) co_return std::move(surface_checked).error();
    // A copy, not the pointer into the run, so the looks don't depend on run.surface staying
    // unchanged across the awaits.
    const Surface surface = *surface_checked.value();
    const SelectorAlternatives& alternatives = *args.selectors(0);

    const auto deadline = wait_deadline(*run.control, option_timeout(*args.options()));
    const auto start = Clock::now();
    // Kept over all looks: an element found hidden once gives the "remained hidden" message even
    // if later looks find nothing.
    bool seen_hidden = false;
    for (bool first = true;; first = false) {
        if (!first && !co_await pause_before_next(deadline, kCheckpointInterval)) break;
        if (run.control->check_deadline()) co_return StepError::aborted();
        // The alternatives are tried in order and the first visible one wins. If the first is
        // found hidden and the second visible, the checkpoint succeeds with the second.
        for (size_t i = 0; i < alternatives.size(); ++i) {
            auto found = co_await surface.locate(alternatives[i], run.test->files);
            // An error from the lookup ends the checkpoint at once, whereas finding nothing just
            // moves on to the next alternative.
            if (!found.ok()) co_return std::move(found).error();
            if (!found.value()) continue;
            if (!counts_as_visible(*found.value())) {
                seen_hidden = true;
                continue;
            }
            // The run's notes change only for the element that satisfies the checkpoint, not for
            // hidden ones passed over.
            note_element_frame(run, *found.value());
            note_selector_fallback(run, alternatives, i);
            auto described = co_await describe_element(surface, *found.value(), selector_to_json(alternatives[i]), run.secrets);
            if (!described.ok()) co_return std::move(described).error();
            // The description quotes the page's texts: the script never
            // sees a secret's value through it.
            co_return redact_json(run.secrets, described.value());
        }
    }
    co_return StepError::fail(fmt::format(fmt::runtime(seen_hidden ? kRemainedHidden : kNotFound),
                                          alternatives_text(alternatives), wait_budget_text(start, deadline)));
}

// Holds when a single look finds no alternative visible; an element that doesn't exist counts as
// hidden. The result is null, as there is no element to describe.
asio::awaitable<StepResult<Json>> checkpoint::handle(Op<kOpExpectHidden>, RunContext& run, const CallArgs& args) {
    auto surface_checked = surface_of(run);
    if (!surface_checked.ok()) co_return std::move(surface_checked).error();
    const Surface surface = *surface_checked.value();
    const SelectorAlternatives& alternatives = *args.selectors(0);

    const auto deadline = wait_deadline(*run.control, option_timeout(*args.options()));
    const auto start = Clock::now();
    std::optional<size_t> visible_one;
    for (bool first = true;; first = false) {
        if (!first && !co_await pause_before_next(deadline, kCheckpointInterval)) break;
        if (run.control->check_deadline()) co_return StepError::aborted();
        // Each look judges afresh. Without the reset, an element seen in an earlier look would
        // keep the checkpoint from succeeding after it has gone.
        visible_one.reset();
        for (size_t i = 0; i < alternatives.size(); ++i) {
            auto found = co_await surface.locate(alternatives[i], run.test->files);
            if (!found.ok()) co_return std::move(found).error();
            if (found.value() && counts_as_visible(*found.value())) {
                visible_one = i;
                // One visible alternative is enough to fail this look, so the rest needn't be
                // located.
                break;
            }
        }
        if (!visible_one) co_return Json(nullptr);
    }
    // visible_one is set here: the first look runs without a pause, and a look that leaves it
    // empty returns above, so the loop is left only after one that found something visible.
    co_return StepError::fail(fmt::format("expected {} to be hidden within {}, but it remained visible",
                                          describe_selector(alternatives[*visible_one]),
                                          wait_budget_text(start, deadline)));
}

}  // namespace mendrel::runner
