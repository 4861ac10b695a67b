// Pages, dialogs and windows: navigate, closePage, answerDialogs and
// dismissWindows.

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/quote.hpp"
#include "desktop/shell_keys.hpp"
#include "runner/engines/capture/page_events.hpp"
#include "runner/surfaces/desktop/desktop_steps.hpp"
#include "runner/operations/dispatch/operations.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/context/dialog_answers.hpp"
#include "runner/surfaces/page/context/page_switch.hpp"
#include "runner/surfaces/page/context/pages.hpp"
#include "runner/surfaces/page/navigate.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/operations/run_context/structured_args.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"

namespace mendrel::runner::dispatch {

using json::Json;
using namespace std::chrono_literals;

namespace {

// How long closePage waits for the page to report that it closed before it
// closes the target itself, and how often it looks.
constexpr auto kCloseWait = 5s;
constexpr auto kCloseTick = 20ms;

// Null when the run has no surface and also when its surface is of another kind, such as the
// desktop. The pointer leads into run.surface itself, so closePage can put another page in place
// through it.
Surface::Browser* browser_of(RunContext& run) {
    return run.surface ? std::get_if<Surface::Browser>(&run.surface->kind) : nullptr;
}

StepError no_page() { return StepError::error("no page is open"); }

}  // namespace

// Takes its own copy of the page pointer before the first co_await, so the navigation stays on the
// page chosen here even if browser->page is changed while it is suspended.
OpAnswer handle(Op<kOpNavigate>, RunContext& run, const Args& args) {
    std::string url = args.text(0);
    auto* browser = browser_of(run);
    if (!browser || !browser->page) co_return no_page();
    const auto page = browser->page;
    auto loaded = co_await navigate_page(*page, std::move(url));
    if (!loaded.ok()) co_return std::move(loaded).error();
    co_return Json(nullptr);
}

// Asks the page to close, watches for one of four ends (closed, cancelled by beforeunload, run
// deadline, time up), then takes the page off the context's list and moves the run to the page
// that list names next.
OpAnswer handle(Op<kOpClosePage>, RunContext& run, const Args&) {
    auto* browser = browser_of(run);
    if (!browser || !browser->page || !browser->context) co_return no_page();
    const auto page = browser->page;
    BrowserContext& context = *browser->context;
    const uint64_t number = page->state->number;
    if (number == 0)
        co_return StepError::error("page 0, the start page, stays open; closePage closes a page the run opened");

    // Taken before the close is sent: a beforeunload the page raised earlier doesn't count as
    // cancelling this close, and one raised straight after the send isn't missed.
    const uint64_t since = context.events ? context.events->next_seq() : 0;
    // A page known not to answer would run no beforeunload: its target goes
    // at once.
    const bool silent = page->state->not_answering().has_value();
    if (!silent) {
        auto closing = co_await page->connection->send(Cdp::page_close, Json::object(), page->session_id);
        if (!closing.ok()) co_return browser_error(closing.error());
    }

    // For a silent page the time is already up, so the first pass of the loop goes on to close the
    // target, unless the page is closed or the run is over.
    const auto until = silent ? Clock::now() : Clock::now() + kCloseWait;
    while (!page->state->closed()) {
        // Looked at before the time limit, so a close the page cancelled fails the step and never
        // falls through to the forced close below.
        if (context.events && context.events->saw_beforeunload(since, number))
            co_return StepError::fail(fmt::format("closing page {} cancelled by beforeunload", number));
        if (run.control->check_deadline()) co_return StepError::aborted();
        const auto now = Clock::now();
        if (now >= until) {
            // The page ignored the close: its target goes instead, without
            // waiting for it to report back.
            Json params = Json::object();
            params["targetId"] = page->target_id;
            // Sent without a session id, unlike the page close above: the target is named in the
            // parameters.
            auto ended = co_await page->connection->send(Cdp::target_close_target, std::move(params),
                                                         std::nullopt);
            if (!ended.ok()) co_return browser_error(ended.error());
            break;
        }
        // Never sleeps past the limit: with 5 ms left it sleeps 5 ms, not the full 20.
        co_await Clock::sleep_until(std::min(until, now + kCloseTick));
    }

    // Runs after either way out of the loop, so the page may not have reported its close yet. With
    // no next page, browser->page is left as it was.
    const std::optional<uint64_t> next = context.pages->close_page(*page);
    if (next) {
        co_await select_page(context, *next);
        if (auto current = context.current_page()) browser->page = std::move(current);
    }
    co_return Json(nullptr);
}

OpAnswer handle(Op<kOpAnswerDialogs>, RunContext& run, const Args& args) {
    auto* browser = browser_of(run);
    if (!browser) co_return no_page();
    // The context's events come first, and the page's own are used only when the context has none.
    // The pointer is borrowed from whichever holds them.
    PageEvents* events = nullptr;
    if (browser->context && browser->context->events)
        events = browser->context->events.get();
    else if (browser->page && browser->page->events)
        events = browser->page->events.get();
    if (!events) co_return no_page();
    auto stored = parse_answer_dialogs(*events, args.at(0));
    // A string in the result is the refusal; otherwise it holds the JSON kept as the step's
    // argument in the run's details.
    if (auto* refusal = std::get_if<std::string>(&stored)) co_return StepError::error(std::move(*refusal));
    run.details.arg = std::move(std::get<Json>(stored));
    co_return Json(nullptr);
}

// Keeps only the number of rules and drops the parsed rules, so the handler has to parse the same
// argument again.
std::optional<StepError> read_first(Op<kOpDismissWindows>, RunContext& run, const Json& arg) {
    auto rules = parse_dismiss_rules(arg);
    if (!rules.ok()) return std::move(rules).error();
    run.details.arg = Json{{"count", rules.value().size()}};
    return std::nullopt;
}

OpAnswer handle(Op<kOpDismissWindows>, RunContext& run, const Args& args) {
    auto rules = parse_dismiss_rules(args.at(0));
    if (!rules.ok()) co_return std::move(rules).error();
    run.details.arg = Json{{"count", rules.value().size()}};
    const auto* desk = run.surface ? run.surface->desktop() : nullptr;
    if (!desk) co_return no_page();
    DesktopSteps& steps = *desk->steps;
    if (auto busy = desktop_busy_error(steps)) co_return std::move(*busy);
    // Every rule is checked before anything is sent: if the second of three presses a refused key,
    // none of the three is set.
    for (const auto& rule : rules.value())
        if (rule.press)
            if (desktop::shell_key_refusal(*rule.press))
                co_return StepError::error(fmt::format("{}: press: {} goes to the Windows shell, not the app", kOpDismissWindows,
                                                       quote_text(*rule.press)));
    // The rules are moved out here, so the count and the key check have to come before this line.
    desktop::Op op = desktop::Op::SetDismissRules{std::move(rules).value()};
    auto sent = co_await steps.request_ack(std::move(op));
    if (!sent.ok()) co_return std::move(sent).error();
    co_return Json(nullptr);
}

}  // namespace mendrel::runner::dispatch
