// Locating and waiting: find, the selector, URL and window forms of waitFor,
// and wait.

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "runner/mask/secrets.hpp"
#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "core/unicode_text.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/operations/dispatch/act_on_element.hpp"
#include "runner/vocabulary/api_text/option_checks.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/operations/dispatch/operations.hpp"
#include "runner/surfaces/page/commands.hpp"
#include "runner/surfaces/common/element_info.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/vocabulary/result/trace.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/vocabulary/selector/selector_text.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner::dispatch {

namespace asio = boost::asio;
using json::Json;
using namespace std::chrono_literals;

namespace {

// The URL and window waits test the deadline before they sleep, so they can run past it by about
// one interval: a look at 990 ms of a 1000 ms wait is followed by another near 1090 ms.
constexpr auto kUrlPoll = 100ms;
constexpr auto kWindowPoll = 150ms;
// The longest single sleep of an explicit wait, and so roughly how late the run's own deadline can
// be noticed during one.
constexpr auto kWaitSlice = 50ms;

// The description of what an alternative found, with the test's secrets
// masked: a page may show a secret in an element's text or name.
asio::awaitable<StepResult<Json>> describe_found(const RunContext& run, const Surface& surface,
                                                 const Located& found, const Selector& selector) {
    auto described = co_await describe_element(surface, found, selector_to_json(selector), run.secrets);
    if (!described.ok()) co_return std::move(described).error();
    // Runs over the finished description, so the selector placed in it is masked along with the
    // element's details.
    co_return redact_json(run.secrets, described.value());
}

// Holds the page by shared_ptr and the wanted text by value, so both stay alive while the
// coroutine sleeps between looks.
asio::awaitable<StepResult<Json>> wait_for_url(RunContext& run, std::shared_ptr<Page> page, std::string wanted,
                                               Clock::time_point deadline) {
    for (;;) {
        if (run.control->check_deadline()) co_return StepError::aborted();
        auto url = co_await page_url(*page);
        if (!url.ok()) co_return std::move(url).error();
        // A case-sensitive substring test on the URL as the page gives it: "/cart" is met by a URL
        // ending in "/cart/items". The masking applies only to the answer. Since this stands
        // before the deadline test, a match on the last look still succeeds.
        if (url.value().find(wanted) != std::string::npos) co_return Json(TextMasker::whole(run.secrets, url.value()).take());
        if (Clock::now() >= deadline)
            co_return StepError::fail(fmt::format("the URL did not match {} (at {})", quote_text(wanted),
                                                  TextMasker::whole(run.secrets, url.value()).take()));
        co_await Clock::sleep(kUrlPoll);
    }
}

asio::awaitable<StepResult<Json>> wait_for_window(RunContext& run, std::shared_ptr<DesktopSteps> steps,
                                                  std::string wanted, Clock::time_point deadline) {
    // Both sides are lowered, so "report" finds a window titled "Annual Report". The answer keeps
    // the title's own spelling, and the first match in the list's order wins.
    const std::string wanted_lower = unicode::to_lower(wanted);
    for (;;) {
        if (run.control->check_deadline()) co_return StepError::aborted();
        desktop::Op op = desktop::Op::Windows{};
        auto windows = co_await steps->request_list(std::move(op));
        if (!windows.ok()) co_return std::move(windows).error();
        for (const auto& window : windows.value())
            if (unicode::to_lower(window.title).find(wanted_lower) != std::string::npos) co_return Json(window.title);
        if (Clock::now() >= deadline) {
            // Built from the same list that was just searched, so the message names exactly the
            // windows that failed to match.
            std::string open;
            for (const auto& window : windows.value()) open += (open.empty() ? "" : ", ") + quote_text(window.title);
            co_return StepError::fail(fmt::format("no window titled {} appeared (open: {})", quote_text(wanted),
                                                  open.empty() ? "none" : open));
        }
        co_await Clock::sleep(kWindowPoll);
    }
}

// The `state` option, checked against the row: visible unless a text names
// another state.
StepResult<WaitState> state_option(const Json& options) {
    if (auto refusal = check_option_in_place(script_operation(kOpWaitFor), "state", options)) return std::move(*refusal);
    const std::string* word = json::string_member(options, "state");
    if (word && *word == "attached") return WaitState::Present;
    if (word && *word == "hidden") return WaitState::Hidden;
    return WaitState::Visible;
}

// The selector, URL and window forms of waitFor.
OpAnswer wait_for_target(RunContext& run, const std::vector<Json>& args) {
    auto options = checked_options(script_operation(kOpWaitFor), args);
    if (!options.ok()) co_return std::move(options).error();
    // The wait's budget counts from here, however late its first look.
    const auto set_at = Clock::now();
    // The same set_at is handed to wait_for_selector below, so that the deadline and the wait
    // itself count from one moment.
    const auto deadline = sleep_deadline(*run.control, json::number_member(options.value(), "timeout"), set_at);
    const Json& target = arg_at(args, 0);

    // A url key makes this the URL form whatever else the object holds, while the window form
    // needs window as its only key. Everything else goes on to be read as a selector. In both
    // forms the value is checked before the kind of test, so a malformed one is reported in either
    // kind.
    if (target.is_object() && target.contains("url")) {
        auto url = arg_url(target["url"]);
        if (!url.ok()) co_return std::move(url).error();
        if (run.on_desktop())
            co_return StepError::error(wait_for_form("url") +
                                       " is for browser tests; desktop tests wait for a window with " +
                                       wait_for_form("window"));
        auto surface = run_surface(run);
        if (!surface.ok()) co_return std::move(surface).error();
        // Desktop runs were turned away above, which is what allows browser() to be dereferenced
        // here.
        co_return co_await wait_for_url(run, surface.value().browser()->page, std::move(url).value(), deadline);
    }
    if (target.is_object() && target.size() == 1 && target.contains("window")) {
        auto window = arg_window(target["window"]);
        if (!window.ok()) co_return std::move(window).error();
        if (!run.on_desktop()) co_return StepError::error(desktop_only_error(wait_for_form("window")));
        auto surface = run_surface(run);
        if (!surface.ok()) co_return std::move(surface).error();
        co_return co_await wait_for_window(run, surface.value().desktop()->steps, std::move(window).value(),
                                           deadline);
    }

    // The selector form; the wait checks the selectors against the surface.
    auto alternatives = selector_arg(args, 0);
    if (!alternatives.ok()) co_return std::move(alternatives).error();
    auto state = state_option(options.value());
    if (!state.ok()) co_return std::move(state).error();
    auto waited = co_await wait_for_selector(deadline, run, alternatives.value(), state.value(), set_at);
    if (!waited.ok()) co_return std::move(waited).error();
    auto* found = std::get_if<WaitFound>(&waited.value());
    // A wait that succeeds without handing over an element answers null and has nothing to
    // describe.
    if (!found) co_return Json(nullptr);
    auto surface = run_surface(run);
    if (!surface.ok()) co_return std::move(surface).error();
    co_return co_await describe_found(run, surface.value(), found->element, found->matched);
}

// waitFor's page-event form: a non-empty object naming a page, a dialog, a
// response or a download.
bool is_page_event_wait(const std::vector<Json>& args) {
    const Json& target = arg_at(args, 0);
    if (!target.is_object() || target.empty()) return false;
    // The names come from the table of forms, so a page-event form added there is recognised here
    // without a change.
    for (const auto& form : kWaitForForms)
        if (form.page_event && target.contains(std::string(form.name))) return true;
    return false;
}

}  // namespace

// Makes a single pass over the alternatives without waiting or testing visibility. A failed locate
// ends the call, an alternative that finds nothing gives way to the next, and null is the answer
// when none finds anything.
OpAnswer handle(Op<kOpFind>, RunContext& run, const Args& args) {
    const SelectorAlternatives& list = *args.selectors(0);
    auto surface = run_surface(run);
    if (!surface.ok()) co_return std::move(surface).error();
    for (size_t i = 0; i < list.size(); ++i) {
        auto found = co_await surface.value().locate(list[i], run.test->files);
        if (!found.ok()) co_return std::move(found).error();
        if (!found.value()) continue;
        note_selector_fallback(run, list, i);
        co_return co_await describe_found(run, surface.value(), *found.value(), list[i]);
    }
    co_return Json(nullptr);
}

// Taking the plain argument vector is what binds this handler as one that reads its own arguments;
// with Args the dispatcher would read them by the row first. It is no coroutine itself but passes
// on the awaitable of the chosen form, so run and args must live until that is awaited. Page
// events are tested first and win over a url key in the same object.
OpAnswer handle(Op<kOpWaitFor>, RunContext& run, const std::vector<Json>& args) {
    if (is_page_event_wait(args)) return op_wait_for_page_event(run, args);
    return wait_for_target(run, args);
}

OpAnswer handle(Op<kOpWait>, RunContext& run, const Args& args) {
    // A number that cannot be used as a timeout becomes 0, and the wait then returns at once.
    const uint64_t ms = usable_timeout_ms(json_is_number(&args.at(0))).value_or(0);
    const auto limit = run.bounds().wait_limit;
    // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    const auto limit_ms = static_cast<uint64_t>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
    // The overflow test subtracts because the sum itself would wrap round; a total too large to
    // hold becomes the maximum and so cannot slip under the limit as a small number.
    const uint64_t total =
        ms > std::numeric_limits<uint64_t>::max() - run.explicit_wait_ms ? std::numeric_limits<uint64_t>::max()
                                                                          : run.explicit_wait_ms + ms;
    // The limit covers all explicit waits of the run together. With a limit of 60 s and 50000 ms
    // used, a wait of 15000 ms makes 65000 and is refused. A refused wait is not booked, so one of
    // 10000 ms would still fit.
    if (total > limit_ms)
        co_return StepError::error(fmt::format("bounds: explicit waits exceed {}s",
                                               threshold_text(std::chrono::duration<double>(limit).count())));
    // Booked before the sleep, so a wait cut short by the run's deadline still counts in full.
    run.explicit_wait_ms = total;
    const auto end = saturating_after(Clock::now(), ms);
    for (;;) {
        const auto now = Clock::now();
        if (now >= end) co_return Json(nullptr);
        if (run.control->check_deadline()) co_return StepError::aborted();
        // Sleeps in slices so that the check above runs again between them: 120 ms pass as about
        // 50, 50 and 20.
        co_await Clock::sleep(std::min<Clock::duration>(end - now, kWaitSlice));
    }
}

}  // namespace mendrel::runner::dispatch
