/*
 * Checks the options of a waitFor page-event call, sets its deadline and hands it by kind to one
 * of the waits here or to the download wait. The dialog and response loops take a matching
 * recorded event, or sleep until the event list's version moves and look again. The page wait
 * resolves a number at once, or keeps asking the other open pages for their URLs, then makes the
 * found page current. Each wait here leaves a short summary in run.details.result beside its
 * answer, with page URLs, titles and dialog messages masked.
 */
#include "runner/operations/checkpoints/event_waits.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json_member.hpp"
#include "core/quote.hpp"
#include "runner/mask/secrets.hpp"
#include "runner/engines/files/run_files.hpp"
#include "runner/surfaces/page/context/context.hpp"
#include "runner/surfaces/page/context/page_switch.hpp"
#include "runner/operations/run_context/arg_checks.hpp"
#include "runner/vocabulary/api_text/option_checks.hpp"
#include "runner/vocabulary/control/wait_deadline.hpp"
#include "runner/vocabulary/api_text/operation_names.hpp"
#include "runner/mask/text_masker.hpp"

namespace mendrel::runner {

namespace asio = boost::asio;
using json::Json;
using namespace std::chrono_literals;

namespace {

// A page wait by URL looks again after this pause (never shortened).
constexpr auto kPagePause = 100ms;
// Dialog and response waits wake at least this often to check the deadlines.
constexpr auto kEventWake = 100ms;

// Sleeps until the watched list changes, or for the shorter of the time
// left and the wake interval.
asio::awaitable<void> wait_change(const Watch<uint64_t>& watch, uint64_t seen, Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    // With 5 s left this sleeps at most 100 ms, with 30 ms left at most 30 ms. The short wake lets
    // the caller's loop notice an abort even when no event arrives.
    const auto until = std::min(deadline, Clock::now() + Clock::duration(kEventWake));
    // Whichever side finishes first ends the wait and cancels the other. `seen` must be the
    // version read before the caller's look, so that a change made since then differs from it.
    co_await (watch.changed(seen) || Clock::sleep_until(until));
}

// A missing or non-string member reads as empty text, so callers need no check of their own.
std::string text_of(const Json& info, const char* key) {
    const std::string* text = json::string_member(info, key);
    return text ? *text : std::string();
}

// The page as the script sees it, the operation's page and summary.
Json page_answer(RunContext& run, const Json& info) {
    const uint64_t index = info.value("index", uint64_t{0});
    // Masked before line lengths matter: cutting the text first could split a secret so that the
    // masker no longer finds it whole.
    const std::string url = TextMasker::whole(run.secrets, text_of(info, "url")).take();
    Json answer = Json::object();
    answer["index"] = index;
    answer["url"] = url;
    answer["title"] = TextMasker::whole(run.secrets, text_of(info, "title")).take();
    // Page 0 is recorded as no page at all; only later pages get a number in the details. An
    // `info` without an index counts as page 0.
    run.details.page = index == 0 ? std::nullopt : std::optional<uint64_t>(index);
    Json summary = Json::object();
    summary["index"] = index;
    summary["url"] = truncate_text_1024(url);
    run.details.result = std::move(summary);
    return answer;
}

// Makes the page current, the run's surface following it.
asio::awaitable<void> switch_to(RunContext& run, BrowserContext& context, const std::shared_ptr<Page>& page) {
    // The order matters: the page is ready before it is selected, and the surface takes its page
    // from the context only after the selection. The caller must have a surface, since run.surface
    // is dereferenced here.
    co_await wait_page_ready(page);
    co_await select_page(context, page->state->number);
    if (auto* browser = std::get_if<Surface::Browser>(&run.surface->kind))
        if (auto current = context.current_page()) browser->page = std::move(current);
}

// A whole number of 0 or more.
std::optional<uint64_t> page_number(const Json& value) {
    // JSON may carry the same number in three forms: 2 and 2.0 both give 2, while -1, 2.5 and
    // non-numbers give nothing.
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return value.get<int64_t>() >= 0 ? std::optional<uint64_t>(value.get<int64_t>()) : std::nullopt;
    if (value.is_number_float()) {
        // The upper bound is 2^64, the first double too large for uint64_t. It is tested before
        // the cast because converting an out-of-range double is undefined; NaN already fails the
        // first comparison.
        const double v = value.get<double>();
        if (v >= 0 && v < 18446744073709551616.0 && std::floor(v) == v) return static_cast<uint64_t>(v);
    }
    return std::nullopt;
}

// A page number is answered without waiting for it to open; the deadline matters only for the URL
// form.
asio::awaitable<StepResult<Json>> wait_for_page(RunContext& run, BrowserContext& context, const Json& target,
                                                Clock::time_point deadline) {
    // A missing member becomes null, which is neither a number nor a string and so ends in the
    // argument error below. The contains test comes first because a const object must not be
    // indexed by an absent key.
    const Json& which = target.contains("page") ? target["page"] : Json();
    if (auto n = page_number(which)) {
        const PageList::Lookup found = context.pages->lookup(*n);
        // A number the run has not reached is a wrong argument: with 3 pages opened, 5 is told
        // that pages 0 to 2 exist. A page that was opened and has since closed is a failed step
        // instead.
        if (*n >= found.count)
            co_return StepError::error(fmt::format("no page {}: the run opened pages 0 to {}", *n, found.count - 1));
        if (!found.open) co_return StepError::fail(fmt::format("page {} closed", *n));
        std::shared_ptr<Page> page = found.page;
        co_await switch_to(run, context, page);
        auto info = co_await target_url_title(context.connection, page);
        co_return page_answer(run, info);
    }
    if (!which.is_string())
        co_return StepError::error("page must be a text the page's URL contains or a page number");
    const std::string text = which.get<std::string>();
    const auto started = Clock::now();
    while (true) {
        if (run.control->check_deadline()) co_return StepError::aborted();
        std::vector<std::shared_ptr<Page>> others = context.pages->other_open_pages();
        // Rebuilt on each pass, so the failure text lists the pages as the last look found them.
        std::vector<std::string> seen;
        // Walks the list from its end, so when two pages match, the one later in the list wins.
        // URLs are asked for anew on each pass because a page may have navigated since.
        for (auto it = others.rbegin(); it != others.rend(); ++it) {
            auto info = co_await target_url_title(context.connection, *it);
            const std::string url = text_of(info, "url");
            if (url.find(text) != std::string::npos) {
                co_await switch_to(run, context, *it);
                // `info` was read before the switch, so the answer carries the URL that matched,
                // even if the page moves on while it is being made ready.
                co_return page_answer(run, info);
            }
            seen.push_back(fmt::format("{} {}", (*it)->state->number, TextMasker::whole(run.secrets, url).take()));
        }
        // Tested after the look, so even a wait with no time left looks once. With a 250 ms limit
        // and quick replies, the looks fall near 0, 100, 200 and 300 ms, and the last may still
        // succeed.
        if (Clock::now() >= deadline) {
            std::string pages = "no other page is open";
            if (!seen.empty()) pages = fmt::format("open: {}", fmt::join(seen, ", "));
            co_return StepError::fail(fmt::format("no other page's URL contains {} within {} ({})",
                                                  quote_text(text), wait_budget_text(started, deadline), pages));
        }
        co_await Clock::sleep(kPagePause);
    }
}

// A missing, null or non-string member is a wrong argument and is reported at once rather than
// waited out.
StepResult<std::string> member_text(const Json& target, const char* member) {
    const Json* value = json::member(target, member);
    if (!value || !value->is_string()) return StepError::error(fmt::format("{} must be a string", member));
    return value->get<std::string>();
}

asio::awaitable<StepResult<Json>> wait_for_dialog(RunContext& run, PageEvents& events, const Json& target,
                                                  Clock::time_point deadline, Clock::time_point started) {
    auto text = member_text(target, "dialog");
    if (!text.ok()) co_return std::move(text).error();
    // Taken once before the loop, so each pass searches from the same point in the recorded
    // events.
    const uint64_t mark = events.mark();
    while (true) {
        // Read before the search: an event recorded after this line changes the version, so the
        // sleep below does not mistake it for one already looked at.
        const uint64_t seen = events.dialogs.changes.version();
        if (auto event = events.take_matching(mark, text.value())) {
            const std::string message = TextMasker::whole(run.secrets, event->message).take();
            Json answer = dialog_answer(*event);
            // dialog_answer copies the message as recorded, so the masked text must replace it
            // before the answer leaves.
            answer["message"] = message;
            run.details.result = dialog_summary(*event, truncate_text_1024(message));
            co_return answer;
        }
        // The abort and the deadline come after the search, so an event that is already recorded
        // is answered even when no time is left.
        if (run.control->check_deadline()) co_return StepError::aborted();
        if (Clock::now() >= deadline)
            co_return StepError::fail(
                fmt::format("no dialog whose message contains {} since the last input action within {}",
                            quote_text(text.value()), wait_budget_text(started, deadline)));
        co_await wait_change(events.dialogs.changes, seen, deadline);
    }
}

asio::awaitable<StepResult<Json>> wait_for_response(RunContext& run, PageEvents& events, const Json& target,
                                                    Clock::time_point deadline, Clock::time_point started) {
    auto text = member_text(target, "response");
    if (!text.ok()) co_return std::move(text).error();
    std::optional<std::string> method;
    // A null method counts as absent and leaves the search without a method; any other non-string
    // is a wrong argument.
    if (const Json* m = json::member(target, "method"); m && !m->is_null()) {
        if (!m->is_string()) co_return StepError::error("method must be a string such as \"POST\"");
        method = m->get<std::string>();
    }
    const uint64_t mark = events.mark();
    const std::optional<double> input_time = events.last_action_time();
    while (true) {
        const uint64_t seen = events.responses.changes.version();
        if (auto event = events.take_matching_for_waits(mark, text.value(), method, input_time)) {
            const std::string url = TextMasker::whole(run.secrets, event->url).take();
            Json answer = response_answer(*event);
            // Replaces the URL as recorded, which response_answer put there, with the masked one.
            answer["url"] = url;
            // The summary leaves out the method and the duration, which only the answer carries.
            Json summary = Json::object();
            summary["url"] = truncate_text_1024(url);
            summary["status"] = event->status;
            if (event->error) summary["failed"] = *event->error;
            if (event->blocked) summary["blocked"] = true;
            run.details.result = std::move(summary);
            co_return answer;
        }
        if (run.control->check_deadline()) co_return StepError::aborted();
        if (Clock::now() >= deadline)
            co_return StepError::fail(fmt::format(
                "no{} response whose URL contains {} since the last input action within {}",
                method ? " " + *method : std::string(), quote_text(text.value()),
                wait_budget_text(started, deadline)));
        co_await wait_change(events.responses.changes, seen, deadline);
    }
}

}  // namespace

std::vector<std::shared_ptr<Page>> collect_other_open_pages(const PageList& list, uint64_t current) {
    return list.open_pages_except(current);
}

Json dialog_answer(const DialogEvent& event) {
    Json out = Json::object();
    out["type"] = event.type;
    out["message"] = event.message;
    out["answer"] = event.accepted ? "accepted" : "dismissed";
    return out;
}

// Starts from the full answer and overwrites its message with the caller's text, which
// wait_for_dialog has masked and shortened.
Json dialog_summary(const DialogEvent& event, const std::string& message) {
    Json out = dialog_answer(event);
    out["message"] = message;
    if (event.prompt_text_used) out["with_text"] = true;
    return out;
}

// The URL goes in as recorded, so a caller that shows the result must mask it first. `failed` and
// `blocked` appear only when they apply.
Json response_answer(const NetworkResponse& event) {
    Json out = Json::object();
    out["url"] = event.url;
    out["method"] = event.method;
    out["status"] = event.status;
    out["durationMs"] = event.duration_ms;
    if (event.error) out["failed"] = *event.error;
    if (event.blocked) out["blocked"] = true;
    return out;
}

asio::awaitable<StepResult<Json>> wait_for_page_event(RunContext& run, std::string_view kind, const Json& target,
                                                      const Json& options) {
    // The options are the form's own (a timeout; a non-number is none).
    const WaitForForm* form = find_page_event_form(kind);
    auto checked = checked_options(wait_for_form(kind), form ? form->own_options : kPageEventOptions, options);
    if (!checked.ok()) co_return std::move(checked).error();
    const auto deadline = sleep_deadline(*run.control, option_timeout(checked.value()));
    const Surface::Browser* browser = run.surface ? run.surface->browser() : nullptr;
    BrowserContext* context = browser ? browser->context : nullptr;

    if (kind == "download") {
        DownloadWaitContext wait;
        // Before a surface exists, the kind of test decides whether this counts as a browser wait.
        wait.browser = run.surface ? browser != nullptr : !run.test->is_desktop();
        wait.run_control = run.control;
        wait.secrets = run.secrets;
        // Without a browser context the events and files stay unset, and the download wait is
        // still called.
        if (context) {
            wait.events = context->events;
            wait.files = context->files;
        }
        // The downloaded file is read where the run's operations run.
        wait.blocking = co_await asio::this_coro::executor;
        wait.record = &run.details;
        co_return co_await wait_for_download(deadline, std::move(wait), target);
    }

    const auto started = Clock::now();
    // Stands after the download branch, so a desktop run is turned away from the other three kinds
    // only.
    if (run.on_desktop()) co_return StepError::error(wait_for_form(kind) + " is for browser tests");
    run.details.no_found = true;
    // The waits below dereference these pointers without a test of their own.
    if (!context || !context->pages || !context->events) co_return StepError::error("no page is open");
    if (kind == "dialog") co_return co_await wait_for_dialog(run, *context->events, target, deadline, started);
    if (kind == "page") co_return co_await wait_for_page(run, *context, target, deadline);
    // Whatever kind is left is treated as a response, so a new kind needs its own branch above
    // this line.
    co_return co_await wait_for_response(run, *context->events, target, deadline, started);
}

}  // namespace mendrel::runner
